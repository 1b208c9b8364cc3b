// Environment variables and the running program's own folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ombrant {

// The variable's value as UTF-8, or nothing when it is unset.
std::optional<std::string> get_env(const std::string& name);
// Sets or removes a variable of this process (children inherit it).
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);
// The folder that holds the running program file, absolute.
std::string program_dir();
// Where per-user data lives when LOCALAPPDATA is not set: on Windows the home folder
// (USERPROFILE, else HOMEDRIVE + HOMEPATH), elsewhere $XDG_DATA_HOME, else
// $HOME/.local/share. Empty when none of them is set.
std::string fallback_data_base();
// The program's arguments after its own name, as UTF-8 (on Windows from the wide
// command line, so any file name arrives whole).
std::vector<std::string> command_line_arguments(int argc, char** argv);
// The current folder.
std::string current_dir();

} // namespace ombrant
