#include "ui/help_and_log.h"

#include <algorithm>

#include "platform/append_file.h"
#include "platform/failure.h"
#include "platform/file_creation.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "settings/settings_store.h"
#include "ui/error_box.h"
#include "ui/messages.h"

namespace ombrant {

std::string file_url(const std::string& path) {
    std::string url = path;
    std::replace(url.begin(), url.end(), '\\', '/');
    // "/home/x" must not become "file:////home/x"; a network path "//server" keeps its
    // two slashes, the form browsers take for a share.
    if (url.size() >= 1 && url[0] == '/' && (url.size() < 2 || url[1] != '/')) url.erase(0, 1);
    return "file:///" + url;
}

namespace {

std::string html_attribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// What to hand the viewer: the page itself in English, else the page of ours that moves
// on to the user's part; the page itself when ours cannot be written.
std::string help_to_open(const std::string& help) {
    if (Settings.LANG == DEFAULT_LANG) return help;
    try {
        std::string page = path_join(get_data_dir(), "Ombrant_Help_" + Settings.LANG + ".html");
        write_file_replacing(page, help_redirect_page(help, Settings.LANG));
        return page;
    } catch (const SystemError& e) {
        logger.warning("Cannot write the page that opens the help in its language: %s", e.text);
        return help;
    }
}

} // namespace

std::string help_redirect_page(const std::string& help, const std::string& lang) {
    const std::string url = html_attribute(file_url(help) + "#" + lang);
    return "<!DOCTYPE html>\r\n<html lang=\"" + html_attribute(lang) +
           "\"><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0; url=" + url +
           "\"><title>Ombrant</title></head>\r\n<body><a href=\"" + url +
           "\">Ombrant</a></body></html>\r\n";
}

void apri_help() {
    const std::string path = get_help_path();
    if (!is_file(path)) {
        logger.warning("Help file not found: %s", path);
        show_error_over_open_window(t("help_missing", path));
        return;
    }
    try {
        open_with_default_app(help_to_open(path));
    } catch (const SystemError&) {
        try {
            open_url(file_url(path));
        } catch (const Failure& e) {
            // The browser is the last resort; the log at least says why nothing opened.
            logger.warning("Cannot open the help page %s: %s", path, e.text);
        }
    }
}

void apri_log() {
    std::string path;
    try {
        path = get_log_path();
    } catch (const SystemError& e) {
        // The data folder itself cannot be made: say so rather than start a viewer on
        // a file that cannot exist.
        show_error_over_open_window(t("err_open_log", e.text));
        return;
    }
    if (!path_exists(path)) {
        try {
            AppendFile file;
            file.open(path);
        } catch (const SystemError&) {
            // The viewer reports the missing file in its own way.
        }
    }
    try {
        start_text_viewer(path);
    } catch (const SystemError&) {
        show_error_over_open_window(t("err_open_log", path));
    }
}

} // namespace ombrant
