// Entry point: load the settings, start the log, ask for the disclaimer once, then run
// the settings window (no argument) or one edit session per argument, in order.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/failure.h"
#include "session/edit_session.h"
#include "session/exiftool_start.h"
#include "settings/ini.h"
#include "settings/log.h"
#include "settings/settings_store.h"
#include "ui/disclaimer.h"
#include "ui/error_box.h"
#include "ui/messages.h"
#include "ui/plugin_chooser.h"
#include "ui/settings_window.h"
#include "ui/toolkit.h"

namespace ombrant {
namespace {

// The status of a start that could not reach the user through a window.
constexpr int STARTUP_FAILED = 2;

void say_on_stderr(const std::string& text) {
    std::fprintf(stderr, "Ombrant: %s\n", text.c_str());
}

// The error box, or, where none can be shown (no desktop), standard error: false then.
bool show_error_or_say(const std::string& msg) {
    try {
        show_error(msg);
        return true;
    } catch (const std::exception& e) {
        logger.exception(e, "The error box could not be shown");
        say_on_stderr(msg);
        say_on_stderr(kind_and_text(e));
        return false;
    }
}

// A config.ini that is there and cannot be read is the user's and stays as it is: the
// start ends, in the defaults' language, before anything could write over it.
bool load_settings() {
    try {
        carica_config();
        return true;
    } catch (const ConfigReadError& e) {
        show_error_or_say(t("err_read_config", e.text));
        return false;
    }
}

void accept_disclaimer() {
    Settings.DISCLAIMER_ACCEPTED = true;
    if (!config_may_be_rewritten()) {
        // A file whose settings could not be made sense of keeps them: only the
        // settings window's Save replaces it.
        logger.warning("Disclaimer acceptance not saved: config.ini was not read");
        return;
    }
    try {
        salva_config();
    } catch (const SystemError& e) {
        logger.exception(e, "Could not save disclaimer acceptance");
    } catch (const IniError& e) {
        logger.exception(e, "Could not save disclaimer acceptance");
    }
}

// One session per argument; each gets its session and its log lines, also when the box
// of an earlier one could not be shown.
int run_sessions(const std::vector<std::string>& args) {
    int status = 0;
    for (const std::string& file_tiff : args) {
        WorkflowResult result;
        try {
            result = esegui_workflow(file_tiff, scegli_plugin_dialog);
        } catch (const std::exception& e) {
            logger.exception(e, "Unhandled error in the workflow");
            result = {false, t("err_unexpected", kind_and_text(e))};
        }
        logger.info("Workflow result: ok=%s msg=%s", result.ok, result.msg);
        if (!result.ok && !show_error_or_say(result.msg)) status = STARTUP_FAILED;
    }
    return status;
}

int run(const std::vector<std::string>& args) {
    if (!load_settings()) return STARTUP_FAILED;
    setup_logging(Settings.ENABLE_LOG);
    logger.info("=== Ombrant start (argv=%s) ===", args);

    if (!Settings.DISCLAIMER_ACCEPTED) {
        logger.info("Showing first-run disclaimer.");
        if (!mostra_disclaimer()) {
            logger.info("Disclaimer declined: exiting.");
            return 0;
        }
        accept_disclaimer();
        logger.info("Disclaimer accepted.");
    }

    if (args.empty()) {
        logger.info("No parameter: opening the configuration window.");
        mostra_config(exiftool_start_folder);
        logger.info("=== Ombrant end ===");
        return 0;
    }

    // A host exporting several images at once may hand them all to one start.
    const int status = run_sessions(args);
    logger.info("=== Ombrant end ===");
    return status;
}

} // namespace
} // namespace ombrant

int main(int argc, char** argv) {
    using namespace ombrant;
    std::vector<std::string> args = command_line_arguments(argc, argv);
    int status;
    try {
        status = run(args);
    } catch (const std::exception& e) {
        // Outside the session nothing can be shown (no display, or the toolkit failed):
        // say it where it can be seen and end with a failure status.
        logger.exception(e, "Start-up failed");
        say_on_stderr(kind_and_text(e));
        status = STARTUP_FAILED;
    }
    shutdown_toolkit();
    return status;
}
