// The edit session: one TIFF through one plug-in run, ending as a JPEG and a sidecar.
#pragma once

#include <string>

#include "platform/failure.h"
#include "session/plugin_choice.h"

namespace ombrant {

struct WorkflowResult {
    bool ok = false;
    std::string msg; // the catalogue text on failure; "cancelled", "no_edits" or "done"
};

// The names one session derives from the TIFF path as received.
struct SessionNames {
    std::string tiff;
    std::string dir;  // empty for a bare file name
    std::string base; // file name without its extension
    std::string ext;  // with its dot, as received; empty when there is none
    std::string sidecar;
    std::string export_file;
    std::string backup;
};

SessionNames derive_session_names(const std::string& tiff);
// {dir}/{name without extension}.jpg for a result file.
std::string jpeg_path_for(const std::string& result_file);
// The file name split at the last dot that does not begin the name: {base}, {ext}.
std::pair<std::string, std::string> split_extension(const std::string& file_name);

// choose opens the plug-in chooser when the run has to ask the user.
WorkflowResult esegui_workflow(const std::string& file_tiff, const PluginChooser& choose);

} // namespace ombrant
