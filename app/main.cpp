// Entry point: load the settings, start the log, ask for the disclaimer once, then run
// the settings window (no argument) or one edit session per argument, in order.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/failure.h"
#include "session/edit_session.h"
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

int run(const std::vector<std::string>& args) {
    carica_config();
    setup_logging(Settings.ENABLE_LOG);
    logger.info("=== Ombrant start (argv=%s) ===", args);

    if (!Settings.DISCLAIMER_ACCEPTED) {
        logger.info("Showing first-run disclaimer.");
        if (!mostra_disclaimer()) {
            logger.info("Disclaimer declined: exiting.");
            return 0;
        }
        Settings.DISCLAIMER_ACCEPTED = true;
        try {
            salva_config();
        } catch (const SystemError& e) {
            logger.exception(e, "Could not save disclaimer acceptance");
        }
        logger.info("Disclaimer accepted.");
    }

    if (args.empty()) {
        logger.info("No parameter: opening the configuration window.");
        mostra_config();
        logger.info("=== Ombrant end ===");
        return 0;
    }

    // A host exporting several images at once may hand them all to one start.
    for (const std::string& file_tiff : args) {
        WorkflowResult result;
        try {
            result = esegui_workflow(file_tiff, scegli_plugin_dialog);
        } catch (const std::exception& e) {
            logger.exception(e, "Unhandled error in the workflow");
            result = {false, t("err_unexpected", kind_and_text(e))};
        }
        logger.info("Workflow result: ok=%s msg=%s", result.ok, result.msg);
        if (!result.ok) show_error(result.msg);
    }
    logger.info("=== Ombrant end ===");
    return 0;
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
        std::string text = kind_and_text(e);
        logger.exception(e, "Start-up failed");
        std::fprintf(stderr, "Ombrant: %s\n", text.c_str());
        status = 2;
    }
    shutdown_toolkit();
    return status;
}
