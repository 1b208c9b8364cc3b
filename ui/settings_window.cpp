#include "ui/settings_window.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/gbsizer.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "settings/file_ops.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "settings/nik_install.h"
#include "settings/settings_store.h"
#include "ui/about.h"
#include "ui/error_box.h"
#include "ui/help_and_log.h"
#include "ui/messages.h"
#include "ui/readable_colour.h"
#include "ui/settings_window_detail.h"
#include "ui/text_room.h"
#include "ui/toolkit.h"

namespace ombrant {

long long parse_quality(std::string_view text) {
    const std::string s = trim(text);
    std::string_view digits = s;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    long long value = 96;
    const bool whole = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
    if (whole) {
        // Any count of digits: past 1000 the limit below gives the same answer.
        long long n = 0;
        for (char c : digits)
            n = std::min<long long>(n * 10 + (c - '0'), 1000);
        value = negative ? -n : n;
    } else {
        double d = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() &&
            std::isfinite(d)) {
            d = std::trunc(negative ? -d : d);
            value = d < 0 ? 0 : (d > 1000 ? 1000 : static_cast<long long>(d));
        }
    }
    return std::clamp<long long>(value, 1, 100);
}

namespace {

// What of a path its components cannot take away: a drive, a network path's two
// separators, a root; and where the components start.
struct PathLead {
    std::string lead;
    size_t components = 0;
    bool rooted = false;
};

bool is_drive_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

PathLead path_lead(const std::string& s, char sep, bool windows_form) {
    PathLead p;
    size_t pos = 0;
    if (windows_form && s.size() >= 2 && s[1] == ':' && is_drive_letter(s[0])) {
        p.lead = s.substr(0, 2);
        pos = 2;
    }
    size_t seps = 0;
    while (pos + seps < s.size() && s[pos + seps] == sep)
        ++seps;
    p.rooted = seps > 0;
    if (p.lead.empty() && seps == 2) {
        p.lead = std::string(2, sep); // a network path (or POSIX's own "//")
    } else if (p.rooted) {
        p.lead += sep;
    }
    p.components = pos + seps;
    return p;
}

// The components from a position on, "." dropped and each ".." taking the one before it
// (kept where there is none, unless the path is rooted).
std::vector<std::string> collapsed_components(const std::string& s, size_t from, char sep,
                                              bool rooted) {
    std::vector<std::string> parts;
    for (size_t i = from; i <= s.size();) {
        size_t j = s.find(sep, i);
        if (j == std::string::npos) j = s.size();
        std::string part = s.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        // ".." takes the part before it away; kept where there is none to take, unless
        // the path is rooted.
        if (part == ".." && !parts.empty() && parts.back() != "..")
            parts.pop_back();
        else if (part != ".." || !rooted)
            parts.push_back(std::move(part));
    }
    return parts;
}

} // namespace

std::string normal_path_form(std::string_view path, bool windows_form) {
    const char sep = windows_form ? '\\' : '/';
    std::string s(path);
    if (windows_form) std::replace(s.begin(), s.end(), '/', '\\');
    const PathLead lead = path_lead(s, sep, windows_form);
    std::string out = lead.lead;
    const std::vector<std::string> parts =
        collapsed_components(s, lead.components, sep, lead.rooted);
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += sep;
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

std::string base_picker_start(std::string_view base_text) {
    return base_text.empty() ? std::string("/") : std::string(base_text);
}

std::string exif_picker_start(std::string_view exif_text) {
    std::string folder = path_parent(exif_text);
    return folder.empty() ? std::string("/") : folder;
}

std::string exif_picker_filters() {
    const std::string all = all_files_pattern();
    return t("ft_exe") + " (*.exe)|*.exe|" + t("ft_all") + " (" + all + ")|" + all;
}

int exif_picker_default_filter() {
    // Where programs carry no suffix, "*.exe" would hide ExifTool: open on all files.
    return executable_suffix().empty() ? 1 : 0;
}

namespace detail {

PluginLookup status_lookup = [](const std::string& base, std::string_view plugin,
                                std::stop_token stop) {
    return _find_plugin_exe(base, plugin, std::move(stop));
};
bool status_lookup_on_a_thread = true;

} // namespace detail

namespace {

// The status line's colours: "#555" as created and while looking, "#a00" for a problem,
// "#070" for a find; each drawn towards the theme's text where it would not read on the
// theme's background (a dark theme).
struct StatusColours {
    wxColour initial, problem, found;
};

StatusColours status_colours() {
    return {readable_on_window(wxColour(0x55, 0x55, 0x55)),
            readable_on_window(wxColour(0xaa, 0x00, 0x00)),
            readable_on_window(wxColour(0x00, 0x77, 0x00))};
}

std::string language_code(std::string_view display_name) {
    for (const auto& [name, code] : LANGUAGES)
        if (name == display_name) return std::string(code);
    return std::string(DEFAULT_LANG);
}

int language_index(std::string_view code) {
    for (size_t i = 0; i < LANGUAGES.size(); ++i)
        if (LANGUAGES[i].second == code) return static_cast<int>(i);
    return 0;
}

std::string picked_language(const wxChoice* list) {
    const int picked = list->GetSelection();
    return language_code(picked == wxNOT_FOUND ? std::string_view()
                                               : LANGUAGES[static_cast<size_t>(picked)].first);
}

// A widget that shows a catalogue text, relabelled on a language change.
struct Relabel {
    wxControl* widget;
    const char* key;
};

// The widgets of the window, as built.
struct SettingsForm {
    wxDialog* dlg = nullptr;
    wxTextCtrl* base_entry = nullptr;
    wxButton* browse_base = nullptr;
    std::vector<wxRadioButton*> plugin_radios;
    wxStaticText* status = nullptr;
    wxTextCtrl* exif_entry = nullptr;
    wxButton* browse_exif = nullptr;
    wxTextCtrl* quality_entry = nullptr;
    wxSpinButton* quality_arrows = nullptr;
    wxCheckBox *ask_plugin = nullptr, *srgb = nullptr, *delete_tiff = nullptr, *gen_log = nullptr;
    wxButton *open_log = nullptr, *about = nullptr, *help = nullptr, *cancel = nullptr,
             *save = nullptr;
    wxChoice* language_list = nullptr;
    // In the order a language change relabels them.
    std::vector<Relabel> relabel;
    StatusColours colours;
};

// Builds the widgets of the window into its grid. Every space is in pixels at 100 %,
// scaled to the screen's DPI.
struct FormBuilder {
    wxDialog& dlg;
    SettingsForm& form;
    wxGridBagSizer* grid = new wxGridBagSizer(0, 0);

    int dip(int pixels) const { return dlg.FromDIP(pixels); }

    // Every cell gets 8 pixels left and right, 4 above and below, and its widget sits in
    // the middle of the row's height, so that a label lines up with the field beside it.
    void add(wxObject* item, int row, int col, int span, bool across, int lr = 8, int tb = 4) {
        auto* box = new wxBoxSizer(wxHORIZONTAL);
        const int flags = wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT;
        if (auto* w = dynamic_cast<wxWindow*>(item)) {
            box->Add(w, across ? 1 : 0, flags, dip(lr));
        } else {
            box->Add(static_cast<wxSizer*>(item), across ? 1 : 0, flags, dip(lr));
        }
        grid->Add(box, wxGBPosition(row, col), wxGBSpan(1, span), wxEXPAND | wxTOP | wxBOTTOM,
                  dip(tb));
    }
    wxStaticText* label(const char* key) {
        auto* l = new wxStaticText(&dlg, wxID_ANY, to_wx(t(key)), wxDefaultPosition, wxDefaultSize,
                                   0, wxString::FromUTF8(key));
        form.relabel.push_back({l, key});
        return l;
    }
    wxButton* button(const char* name, const char* key) {
        auto* b = new wxButton(&dlg, wxID_ANY, to_wx(t(key)), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, wxString::FromUTF8(name));
        form.relabel.push_back({b, key});
        return b;
    }
    wxTextCtrl* entry(const char* name, const std::string& value, int chars) {
        auto* e = new wxTextCtrl(&dlg, wxID_ANY, to_wx(value), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, wxString::FromUTF8(name));
        e->SetMinSize(wxSize(e->GetSizeFromTextSize(e->GetCharWidth() * chars).GetWidth(), -1));
        return e;
    }
    wxCheckBox* check(const char* key, bool value) {
        auto* c = new wxCheckBox(&dlg, wxID_ANY, to_wx(t(key)), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, wxString::FromUTF8(key));
        c->SetValue(value);
        form.relabel.push_back({c, key});
        return c;
    }
    // A labelled path: the label across the grid, below it the entry and its Browse.
    wxTextCtrl* path_row(int row, const char* label_key, const char* entry_name,
                         const std::string& value, const char* browse_name, wxButton*& browse) {
        add(label(label_key), row, 0, 3, false);
        wxTextCtrl* e = entry(entry_name, value, 52);
        add(e, row + 1, 0, 2, true);
        browse = button(browse_name, "browse");
        add(browse, row + 1, 2, 1, true);
        return e;
    }
    void plugin_row(int row, const std::string& var_plugin);
    void status_row(int row);
    void quality_row(int row);
    void log_row(int row);
    void language_row(int row);
    void button_bar(int row);
};

void FormBuilder::plugin_row(int row, const std::string& var_plugin) {
    add(label("plugin_label"), row, 0, 1, false);
    auto* radios = new wxBoxSizer(wxHORIZONTAL);
    for (std::string_view name : PLUGINS) {
        auto* r = new wxRadioButton(&dlg, wxID_ANY, to_wx(name), wxDefaultPosition, wxDefaultSize,
                                    form.plugin_radios.empty() ? wxRB_GROUP : 0, wxDefaultValidator,
                                    to_wx(name));
        r->SetValue(var_plugin == name);
        make_room_for_label(r);
        radios->Add(r, 0, wxALIGN_LEFT | wxRIGHT, dip(10));
        form.plugin_radios.push_back(r);
    }
    add(radios, row, 1, 2, false);
}

void FormBuilder::status_row(int row) {
    // It takes the width the other rows give and shortens a long text in the middle,
    // where a file name loses least; its tooltip holds the whole text.
    form.status =
        new wxStaticText(&dlg, wxID_ANY, to_wx("\xE2\x9C\x93 Ag"), wxDefaultPosition, wxDefaultSize,
                         wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE, wxT("status"));
    form.status->SetMinSize(wxSize(1, form.status->GetBestSize().GetHeight()));
    form.status->SetLabel(wxString());
    form.status->SetForegroundColour(form.colours.initial);
    add(form.status, row, 0, 3, true);
}

// A plain entry with arrows beside it, so that whatever is typed reaches Save as typed.
void FormBuilder::quality_row(int row) {
    add(label("quality_label"), row, 0, 1, false);
    wxTextCtrl* e = entry("var_quality", std::to_string(Settings.JPEG_QUALITY), 6);
    auto* arrows = new wxSpinButton(&dlg, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL,
                                    wxT("quality_arrows"));
    // The arrows only report presses; the entry holds the value.
    arrows->SetRange(0, 2);
    arrows->SetValue(1);
    // Entry and arrows share one height, as a native spin box: arrows stacked one above
    // the other (Windows) shrink to the entry's; side by side (GTK's - +) the entry grows.
    const wxSize entry_size = e->GetBestSize();
    const wxSize arrows_size = arrows->GetBestSize();
    if (arrows_size.GetWidth() < arrows_size.GetHeight()) {
        arrows->SetMinSize(wxSize(arrows_size.GetWidth(), entry_size.GetHeight()));
    } else {
        e->SetMinSize(wxSize(e->GetMinSize().GetWidth(), arrows_size.GetHeight()));
    }
    auto* box = new wxBoxSizer(wxHORIZONTAL);
    box->Add(e, 0, wxALIGN_CENTER_VERTICAL);
    box->Add(arrows, 0, wxALIGN_CENTER_VERTICAL);
    add(box, row, 1, 1, false);
    form.quality_entry = e;
    form.quality_arrows = arrows;
}

void FormBuilder::log_row(int row) {
    form.gen_log = check("gen_log", Settings.ENABLE_LOG);
    form.open_log = button("open_log", "open_log");
    auto* box = new wxBoxSizer(wxHORIZONTAL);
    box->Add(form.gen_log, 0, wxALIGN_CENTER_VERTICAL);
    box->Add(form.open_log, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, dip(12));
    add(box, row, 0, 3, false);
}

void FormBuilder::language_row(int row) {
    wxStaticText* l = label("language_label");
    wxArrayString names;
    for (const auto& [name, code] : LANGUAGES)
        names.Add(to_wx(name));
    auto* list = new wxChoice(&dlg, wxID_ANY, wxDefaultPosition, wxDefaultSize, names, 0,
                              wxDefaultValidator, wxT("var_lang"));
    list->SetMinSize(wxSize(list->GetSizeFromTextSize(list->GetCharWidth() * 14).GetWidth(), -1));
    list->SetSelection(language_index(Settings.LANG));
    auto* box = new wxBoxSizer(wxHORIZONTAL);
    box->Add(l, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, dip(8));
    box->Add(list, 0, wxALIGN_CENTER_VERTICAL);
    add(box, row, 0, 3, false);
    form.language_list = list;
}

// About, Help | stretch | Cancel, Save.
void FormBuilder::button_bar(int row) {
    form.about = button("about", "about");
    form.help = button("help", "help");
    form.save = button("save", "save");
    form.cancel = button("cancel", "cancel");
    auto* bar = new wxFlexGridSizer(1, 3, 0, 0);
    bar->AddGrowableCol(1);
    auto* left = new wxBoxSizer(wxHORIZONTAL);
    left->Add(form.about, 0, wxRIGHT, dip(6));
    left->Add(form.help, 0, wxLEFT | wxRIGHT, dip(6));
    auto* right = new wxBoxSizer(wxHORIZONTAL);
    right->Add(form.cancel, 0, wxLEFT | wxRIGHT, dip(6));
    right->Add(form.save, 0, wxLEFT | wxRIGHT, dip(6));
    bar->Add(left, 0, wxALIGN_LEFT);
    bar->AddStretchSpacer();
    bar->Add(right, 0, wxALIGN_RIGHT);
    add(bar, row, 0, 3, true);
}

// The window's size is fixed by its layout in the widest language, so that neither a
// language change nor the status text moves or stretches anything.
void fix_size(wxDialog& dlg, wxSizer* frame, const std::vector<Relabel>& relabel) {
    wxSize fixed = frame->CalcMin();
    for (const auto& [name, code] : LANGUAGES) {
        for (const Relabel& r : relabel)
            set_label_with_room(r.widget, to_wx(t_in(code, r.key)));
        fixed.IncTo(frame->CalcMin());
    }
    for (const Relabel& r : relabel)
        set_label_with_room(r.widget, to_wx(t(r.key)));
    frame->SetMinSize(fixed);
    frame->SetSizeHints(&dlg);
    dlg.SetMaxSize(dlg.GetSize());
}

// Rows 0 to 13 in row order; the relabel list comes out in the order of a language change.
SettingsForm build_form(wxDialog& dlg, const std::string& var_plugin) {
    SettingsForm form;
    form.dlg = &dlg;
    form.colours = status_colours();
    FormBuilder b{dlg, form};
    form.base_entry = b.path_row(0, "nik_base_label", "var_base", Settings.NIK_BASE_PATH,
                                 "browse_base", form.browse_base);
    b.plugin_row(2, var_plugin);
    b.status_row(3);
    form.exif_entry = b.path_row(4, "exif_label", "var_exif", Settings.EXIFTOOL_PATH, "browse_exif",
                                 form.browse_exif);
    b.quality_row(6);
    form.ask_plugin = b.check("ask_plugin", Settings.ASK_PLUGIN);
    b.add(form.ask_plugin, 7, 0, 3, false);
    form.srgb = b.check("srgb", Settings.CONVERT_TO_SRGB);
    b.add(form.srgb, 8, 0, 3, false);
    form.delete_tiff = b.check("delete_tiff", Settings.DELETE_TIFF);
    b.add(form.delete_tiff, 9, 0, 3, false);
    b.log_row(10);
    b.language_row(11);
    b.add(new wxStaticLine(&dlg, wxID_ANY), 12, 0, 3, true, 0, 8);
    b.button_bar(13);
    // Where a language needs less width than the widest, the entries take the rest, so
    // the Browse buttons, the separator and the button bar still reach the right edge.
    b.grid->AddGrowableCol(1);
    auto* frame = new wxBoxSizer(wxVERTICAL);
    frame->Add(b.grid, 1, wxEXPAND | wxALL, b.dip(12));
    dlg.SetSizer(frame);
    fix_size(dlg, frame, form.relabel);
    return form;
}

// The status line's lookup, run beside the window's thread. Each request has a number;
// an answer to any but the latest is stale and dropped. The worker is stopped and joined
// before the window goes, and gives up its walk at the next folder once stopped.
struct StatusLookup {
    unsigned long latest = 0;
    std::jthread worker;
};

// The window's values and the state of its operations; destroyed before the window.
struct SettingsState {
    std::string var_plugin;
    ExifToolCheck exiftool_check;
    wxTimer typing_pause;
    bool first_focus = true;
    StatusLookup lookup;
};

void show_status(SettingsForm& f, const std::string& text, const wxColour& colour) {
    f.status->SetLabel(to_wx(text));
    f.status->SetToolTip(to_wx(text));
    f.status->SetForegroundColour(colour);
    f.status->Refresh();
}

// What the lookup found: the plug-in's executable, and the folder ExifTool cannot start
// from, if any.
struct LookupAnswer {
    std::optional<std::string> exe;
    std::optional<std::string> exiftool_folder;
};

void show_answer(SettingsForm& f, const std::string& plugin, const LookupAnswer& a) {
    // ExifTool that cannot start stops every session, whatever the plug-in.
    if (a.exiftool_folder) {
        show_status(f, t("status_exiftool_folder", *a.exiftool_folder), f.colours.problem);
    } else if (a.exe) {
        show_status(f, "\xE2\x9C\x93 " + path_name(*a.exe), f.colours.found);
    } else {
        show_status(f, t("status_exe_not_found", plugin), f.colours.problem);
    }
}

// What one lookup asks, copied from the window's thread so the worker reads no setting.
struct LookupRequest {
    std::string base, plugin, exiftool_setting;
    ExifToolCheck exiftool_check;
};

LookupAnswer look_up(const LookupRequest& r, std::stop_token stop) {
    LookupAnswer a;
    try {
        a.exe = detail::status_lookup(r.base, r.plugin, std::move(stop));
    } catch (const std::exception&) {
        // a tree that cannot be walked holds no executable
    }
    try {
        if (r.exiftool_check) a.exiftool_folder = r.exiftool_check(r.exiftool_setting);
    } catch (const std::exception&) {
        // an ExifTool that cannot be looked at is the session's to report
    }
    return a;
}

void start_lookup(SettingsForm& f, SettingsState& s, const std::string& base) {
    const unsigned long asked = s.lookup.latest;
    auto answer = [&f, &s, asked, plugin = s.var_plugin](const LookupAnswer& a) {
        if (asked == s.lookup.latest) show_answer(f, plugin, a);
    };
    LookupRequest request{base, s.var_plugin, Settings.EXIFTOOL_PATH, s.exiftool_check};
    if (detail::status_lookup_on_a_thread) {
        try {
            s.lookup.worker = std::jthread([dlg = f.dlg, answer, request](std::stop_token stop) {
                LookupAnswer a = look_up(request, stop);
                if (!stop.stop_requested()) dlg->CallAfter([answer, a] { answer(a); });
            });
            return;
        } catch (const std::system_error&) {
            // No thread to be had: look up here, however long the walk takes.
        }
    }
    answer(look_up(request, {}));
}

void aggiorna_stato(SettingsForm& f, SettingsState& s) {
    s.typing_pause.Stop();
    ++s.lookup.latest;
    s.lookup.worker.request_stop();
    const std::string base = pasted_path(from_wx(f.base_entry->GetValue()));
    if (base.empty() || !is_dir(base)) {
        show_status(f, t("status_base_invalid"), f.colours.problem);
        return;
    }
    show_status(f, t("status_looking", s.var_plugin), f.colours.initial);
    start_lookup(f, s, base);
}

void riapplica_lingua(SettingsForm& f, SettingsState& s) {
    Settings.LANG = picked_language(f.language_list);
    f.dlg->SetTitle(to_wx(t("title")));
    for (const Relabel& r : f.relabel)
        set_label_with_room(r.widget, to_wx(t(r.key)));
    f.dlg->Layout();
    aggiorna_stato(f, s);
}

std::string picked_path(const wxString& picked) {
    return normal_path_form(from_wx(picked), path_separator() == '\\');
}

void sfoglia_base(SettingsForm& f, SettingsState& s) {
    wxDirDialog picker(f.dlg, to_wx(t("pick_base_title")),
                       to_wx(base_picker_start(from_wx(f.base_entry->GetValue()))));
    if (picker.ShowModal() != wxID_OK || picker.GetPath().empty()) return;
    f.base_entry->ChangeValue(to_wx(picked_path(picker.GetPath())));
    aggiorna_stato(f, s);
}

void sfoglia_exif(SettingsForm& f) {
    wxFileDialog picker(f.dlg, to_wx(t("pick_exif_title")),
                        to_wx(exif_picker_start(from_wx(f.exif_entry->GetValue()))), wxString(),
                        to_wx(exif_picker_filters()), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    picker.SetFilterIndex(exif_picker_default_filter());
    if (picker.ShowModal() != wxID_OK || picker.GetPath().empty()) return;
    f.exif_entry->ChangeValue(to_wx(picked_path(picker.GetPath())));
}

// A data folder that refuses writing is said as such, not as the system's bare text.
std::string save_failure_text(const Failure& e) {
    std::optional<std::string> folder;
    try {
        folder = folder_refusing_writes(e, get_config_path());
    } catch (const Failure&) {
        // no data folder to name
    }
    return folder ? t("err_data_folder_not_writable", *folder) : t("err_save_config", e.text);
}

void salva_e_chiudi(SettingsForm& f, SettingsState& s) {
    const long long quality = parse_quality(from_wx(f.quality_entry->GetValue()));
    Settings.NIK_BASE_PATH = pasted_path(from_wx(f.base_entry->GetValue()));
    Settings.NIK_PLUGIN = is_plugin(s.var_plugin) ? s.var_plugin : std::string(DEFAULT_PLUGIN);
    Settings.EXIFTOOL_PATH = pasted_path(from_wx(f.exif_entry->GetValue()));
    Settings.JPEG_QUALITY = quality;
    Settings.CONVERT_TO_SRGB = f.srgb->GetValue();
    Settings.DELETE_TIFF = f.delete_tiff->GetValue();
    Settings.ENABLE_LOG = f.gen_log->GetValue();
    Settings.ASK_PLUGIN = f.ask_plugin->GetValue();
    Settings.LANG = picked_language(f.language_list);
    try {
        salva_config();
    } catch (const Failure& e) {
        // Also a value the file could not hold (IniError): the window stays open
        // either way, so nothing typed is lost.
        show_error_over_open_window(save_failure_text(e));
        return;
    }
    setup_logging(Settings.ENABLE_LOG);
    logger.info("Configuration saved.");
    f.dlg->EndModal(wxID_OK);
}

void step_quality(SettingsForm& f, int delta) {
    const long long now = parse_quality(from_wx(f.quality_entry->GetValue()));
    f.quality_entry->ChangeValue(to_wx(std::to_string(std::clamp<long long>(now + delta, 1, 100))));
}

// The first focus lands in the base entry, and the toolkit selects all of its text
// then: the first key typed would wipe the path. The caret goes to its end instead.
void keep_the_base_text_unselected(SettingsForm& f, SettingsState& s) {
    wxTextCtrl* base = f.base_entry;
    base->Bind(wxEVT_SET_FOCUS, [base, &s](wxFocusEvent& e) {
        e.Skip();
        if (!s.first_focus) return;
        s.first_focus = false;
        base->CallAfter([base] { base->SetInsertionPointEnd(); });
    });
    // Also once the window runs, for a toolkit that selected the text without a focus event.
    f.dlg->CallAfter([base] { base->SetInsertionPointEnd(); });
}

// Observers and actions, attached once every value holds its initial value.
void bind_handlers(SettingsForm& f, SettingsState& s) {
    // Typing is looked up after a short pause, so a path typed by hand through a drive
    // root does not start a walk of that whole tree at each character.
    f.dlg->Bind(
        wxEVT_TIMER, [&](wxTimerEvent&) { aggiorna_stato(f, s); }, s.typing_pause.GetId());
    f.base_entry->Bind(wxEVT_TEXT,
                       [&](wxCommandEvent&) { s.typing_pause.StartOnce(STATUS_TYPING_PAUSE_MS); });
    for (size_t i = 0; i < f.plugin_radios.size(); ++i) {
        f.plugin_radios[i]->Bind(wxEVT_RADIOBUTTON, [&, i](wxCommandEvent&) {
            s.var_plugin = std::string(PLUGINS[i]);
            aggiorna_stato(f, s);
        });
    }
    f.language_list->Bind(wxEVT_CHOICE, [&](wxCommandEvent&) { riapplica_lingua(f, s); });
    f.quality_arrows->Bind(wxEVT_SPIN_UP, [&](wxSpinEvent& e) {
        step_quality(f, 1);
        e.Veto();
    });
    f.quality_arrows->Bind(wxEVT_SPIN_DOWN, [&](wxSpinEvent& e) {
        step_quality(f, -1);
        e.Veto();
    });
    f.browse_base->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { sfoglia_base(f, s); });
    f.browse_exif->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { sfoglia_exif(f); });
    f.open_log->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { apri_log(); });
    f.about->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { mostra_about(f.dlg); });
    f.help->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { apri_help(); });
    f.cancel->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { f.dlg->EndModal(wxID_CANCEL); });
    f.save->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { salva_e_chiudi(f, s); });
    // The title bar's close button is Cancel.
    f.dlg->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent&) { f.dlg->EndModal(wxID_CANCEL); });
}

} // namespace

void mostra_config(const ExifToolCheck& exiftool_check) {
    ensure_toolkit();
    // 1. The window: fixed size, no key bound.
    wxDialog dlg(nullptr, wxID_ANY, to_wx(t("title")), wxDefaultPosition, wxDefaultSize,
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX, wxT("settings"));
    dlg.SetEscapeId(wxID_NONE);
    dlg.SetAffirmativeId(wxID_NONE);
    // 2. The window values; 3. the widgets, row by row, and their observers.
    const std::string var_plugin =
        Settings.NIK_PLUGIN.empty() ? std::string(DEFAULT_PLUGIN) : Settings.NIK_PLUGIN;
    SettingsForm form = build_form(dlg, var_plugin);
    SettingsState state{var_plugin, exiftool_check, wxTimer(&dlg), true, {}};
    keep_the_base_text_unselected(form, state);
    bind_handlers(form, state);
    // 4. The first status refresh; 5. centred once its size is known; 6. the event loop.
    aggiorna_stato(form, state);
    dlg.CentreOnScreen();
    announce_window(&dlg);
    dlg.ShowModal();
}

} // namespace ombrant
