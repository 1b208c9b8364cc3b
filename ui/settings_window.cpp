#include "ui/settings_window.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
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
#include "settings/log.h"
#include "settings/nik_install.h"
#include "settings/settings_store.h"
#include "ui/about.h"
#include "ui/error_box.h"
#include "ui/help_and_log.h"
#include "ui/messages.h"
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

std::string normal_path_form(std::string_view path, bool windows_form) {
    const char sep = windows_form ? '\\' : '/';
    std::string s(path);
    if (windows_form) std::replace(s.begin(), s.end(), '/', '\\');
    std::string lead;
    size_t pos = 0;
    if (windows_form && s.size() >= 2 && s[1] == ':' &&
        ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
        lead = s.substr(0, 2);
        pos = 2;
    }
    size_t seps = 0;
    while (pos + seps < s.size() && s[pos + seps] == sep)
        ++seps;
    const bool rooted = seps > 0;
    if (lead.empty() && seps == 2) {
        lead = std::string(2, sep); // a network path (or POSIX's own "//")
    } else if (rooted) {
        lead += sep;
    }
    std::vector<std::string> parts;
    size_t i = pos + seps;
    while (i <= s.size()) {
        size_t j = s.find(sep, i);
        if (j == std::string::npos) j = s.size();
        std::string part = s.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = lead;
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

namespace {

const wxColour STATUS_INITIAL(0x55, 0x55, 0x55);
const wxColour STATUS_PROBLEM(0xaa, 0x00, 0x00);
const wxColour STATUS_FOUND(0x00, 0x77, 0x00);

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

// A widget that shows a catalogue text, relabelled on a language change.
struct Relabel {
    wxWindow* widget;
    const char* key;
};

} // namespace

void mostra_config() {
    ensure_toolkit();

    // 1. The window: fixed size, no key bound.
    wxDialog dlg(nullptr, wxID_ANY, to_wx(t("title")), wxDefaultPosition, wxDefaultSize,
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX, wxT("settings"));
    dlg.SetEscapeId(wxID_NONE);
    dlg.SetAffirmativeId(wxID_NONE);

    // 2. The window values.
    std::string var_plugin =
        Settings.NIK_PLUGIN.empty() ? std::string(DEFAULT_PLUGIN) : Settings.NIK_PLUGIN;

    // 3. The widgets, row by row.
    // Every space is in pixels at 100 %, scaled to the screen's DPI.
    const auto dip = [&dlg](int pixels) { return dlg.FromDIP(pixels); };
    auto* grid = new wxGridBagSizer(0, 0);
    // Every cell gets 8 pixels left and right, 4 above and below, and its widget sits in
    // the middle of the row's height, so that a label lines up with the field beside it.
    auto spaced = [&](wxObject* item, int row, int col, int span, int align, int lr = 8,
                      int tb = 4) {
        lr = dip(lr);
        tb = dip(tb);
        auto* box = new wxBoxSizer(wxHORIZONTAL);
        const int across = (align & wxEXPAND) ? 1 : 0;
        const int flags = wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT;
        if (auto* w = dynamic_cast<wxWindow*>(item)) {
            box->Add(w, across, flags, lr);
        } else {
            box->Add(static_cast<wxSizer*>(item), across, flags, lr);
        }
        grid->Add(box, wxGBPosition(row, col), wxGBSpan(1, span), wxEXPAND | wxTOP | wxBOTTOM, tb);
    };
    auto label = [&](const char* key) {
        return new wxStaticText(&dlg, wxID_ANY, to_wx(t(key)), wxDefaultPosition, wxDefaultSize, 0,
                                wxString::FromUTF8(key));
    };
    auto button = [&](const char* name, const char* key) {
        return new wxButton(&dlg, wxID_ANY, to_wx(t(key)), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, wxString::FromUTF8(name));
    };
    auto entry = [&](const char* name, const std::string& value) {
        auto* e = new wxTextCtrl(&dlg, wxID_ANY, to_wx(value), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, wxString::FromUTF8(name));
        e->SetMinSize(wxSize(e->GetSizeFromTextSize(e->GetCharWidth() * 52).GetWidth(), -1));
        return e;
    };
    auto check = [&](const char* key, bool value) {
        auto* c = new wxCheckBox(&dlg, wxID_ANY, to_wx(t(key)), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, wxString::FromUTF8(key));
        c->SetValue(value);
        return c;
    };

    // Row 0, 1: the base folder.
    auto* nik_base_label = label("nik_base_label");
    spaced(nik_base_label, 0, 0, 3, wxALIGN_LEFT);
    auto* base_entry = entry("var_base", Settings.NIK_BASE_PATH);
    spaced(base_entry, 1, 0, 2, wxEXPAND);
    auto* browse_base = button("browse_base", "browse");
    spaced(browse_base, 1, 2, 1, wxEXPAND);

    // Row 2: the plug-in.
    auto* plugin_label = label("plugin_label");
    spaced(plugin_label, 2, 0, 1, wxALIGN_LEFT);
    auto* radios = new wxBoxSizer(wxHORIZONTAL);
    std::vector<wxRadioButton*> plugin_radios;
    for (std::string_view name : PLUGINS) {
        auto* r = new wxRadioButton(&dlg, wxID_ANY, to_wx(name), wxDefaultPosition, wxDefaultSize,
                                    plugin_radios.empty() ? wxRB_GROUP : 0, wxDefaultValidator,
                                    to_wx(name));
        r->SetValue(var_plugin == name);
        radios->Add(r, 0, wxALIGN_LEFT | wxRIGHT, dip(10));
        plugin_radios.push_back(r);
    }
    spaced(radios, 2, 1, 2, wxALIGN_LEFT);

    // Row 3: the status line, empty until the first refresh.
    // It takes the width the other rows give and shortens a long text in the middle,
    // where a file name loses least; its tooltip holds the whole text.
    auto* status =
        new wxStaticText(&dlg, wxID_ANY, to_wx("\xE2\x9C\x93 Ag"), wxDefaultPosition, wxDefaultSize,
                         wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE, wxT("status"));
    status->SetMinSize(wxSize(1, status->GetBestSize().GetHeight()));
    status->SetLabel(wxString());
    status->SetForegroundColour(STATUS_INITIAL);
    spaced(status, 3, 0, 3, wxEXPAND);

    // Rows 4, 5: ExifTool.
    auto* exif_label = label("exif_label");
    spaced(exif_label, 4, 0, 3, wxALIGN_LEFT);
    auto* exif_entry = entry("var_exif", Settings.EXIFTOOL_PATH);
    spaced(exif_entry, 5, 0, 2, wxEXPAND);
    auto* browse_exif = button("browse_exif", "browse");
    spaced(browse_exif, 5, 2, 1, wxEXPAND);

    // Row 6: the quality. A plain entry with arrows beside it, so that whatever is typed
    // reaches Save as typed.
    auto* quality_label = label("quality_label");
    spaced(quality_label, 6, 0, 1, wxALIGN_LEFT);
    auto* quality_entry =
        new wxTextCtrl(&dlg, wxID_ANY, to_wx(std::to_string(Settings.JPEG_QUALITY)),
                       wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, wxT("var_quality"));
    quality_entry->SetMinSize(wxSize(
        quality_entry->GetSizeFromTextSize(quality_entry->GetCharWidth() * 6).GetWidth(), -1));
    auto* quality_arrows = new wxSpinButton(&dlg, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                            wxSP_VERTICAL, wxT("quality_arrows"));
    // The arrows only report presses; the entry holds the value.
    quality_arrows->SetRange(0, 2);
    quality_arrows->SetValue(1);
    // Entry and arrows share one height, as a native spin box: arrows stacked one above
    // the other (Windows) shrink to the entry's; side by side (GTK's - +) the entry grows.
    const wxSize entry_size = quality_entry->GetBestSize();
    const wxSize arrows_size = quality_arrows->GetBestSize();
    if (arrows_size.GetWidth() < arrows_size.GetHeight()) {
        quality_arrows->SetMinSize(wxSize(arrows_size.GetWidth(), entry_size.GetHeight()));
    } else {
        quality_entry->SetMinSize(
            wxSize(quality_entry->GetMinSize().GetWidth(), arrows_size.GetHeight()));
    }
    auto* quality_box = new wxBoxSizer(wxHORIZONTAL);
    quality_box->Add(quality_entry, 0, wxALIGN_CENTER_VERTICAL);
    quality_box->Add(quality_arrows, 0, wxALIGN_CENTER_VERTICAL);
    spaced(quality_box, 6, 1, 1, wxALIGN_LEFT);

    // Rows 7 to 9: switches.
    auto* ask_plugin = check("ask_plugin", Settings.ASK_PLUGIN);
    spaced(ask_plugin, 7, 0, 3, wxALIGN_LEFT);
    auto* srgb = check("srgb", Settings.CONVERT_TO_SRGB);
    spaced(srgb, 8, 0, 3, wxALIGN_LEFT);
    auto* delete_tiff = check("delete_tiff", Settings.DELETE_TIFF);
    spaced(delete_tiff, 9, 0, 3, wxALIGN_LEFT);

    // Row 10: the log switch and Open log.
    auto* gen_log = check("gen_log", Settings.ENABLE_LOG);
    auto* open_log = button("open_log", "open_log");
    auto* log_box = new wxBoxSizer(wxHORIZONTAL);
    log_box->Add(gen_log, 0, wxALIGN_CENTER_VERTICAL);
    log_box->Add(open_log, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, dip(12));
    spaced(log_box, 10, 0, 3, wxALIGN_LEFT);

    // Row 11: the language.
    auto* language_label = label("language_label");
    wxArrayString language_names;
    for (const auto& [name, code] : LANGUAGES)
        language_names.Add(to_wx(name));
    auto* language_list = new wxChoice(&dlg, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                       language_names, 0, wxDefaultValidator, wxT("var_lang"));
    language_list->SetMinSize(wxSize(
        language_list->GetSizeFromTextSize(language_list->GetCharWidth() * 14).GetWidth(), -1));
    language_list->SetSelection(language_index(Settings.LANG));
    auto* language_box = new wxBoxSizer(wxHORIZONTAL);
    language_box->Add(language_label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, dip(8));
    language_box->Add(language_list, 0, wxALIGN_CENTER_VERTICAL);
    spaced(language_box, 11, 0, 3, wxALIGN_LEFT);

    // Row 12: the separator.
    auto* separator = new wxStaticLine(&dlg, wxID_ANY);
    spaced(separator, 12, 0, 3, wxEXPAND, 0, 8);

    // Row 13: About, Help | stretch | Cancel, Save.
    auto* about = button("about", "about");
    auto* help = button("help", "help");
    auto* cancel = button("cancel", "cancel");
    auto* save = button("save", "save");
    auto* bar = new wxFlexGridSizer(1, 3, 0, 0);
    bar->AddGrowableCol(1);
    auto* left = new wxBoxSizer(wxHORIZONTAL);
    left->Add(about, 0, wxRIGHT, dip(6));
    left->Add(help, 0, wxLEFT | wxRIGHT, dip(6));
    auto* right = new wxBoxSizer(wxHORIZONTAL);
    right->Add(cancel, 0, wxLEFT | wxRIGHT, dip(6));
    right->Add(save, 0, wxLEFT | wxRIGHT, dip(6));
    bar->Add(left, 0, wxALIGN_LEFT);
    bar->AddStretchSpacer();
    bar->Add(right, 0, wxALIGN_RIGHT);
    spaced(bar, 13, 0, 3, wxEXPAND);

    // Where a language needs less width than the widest, the entries take the rest, so
    // the Browse buttons, the separator and the button bar still reach the right edge.
    grid->AddGrowableCol(1);
    auto* frame = new wxBoxSizer(wxVERTICAL);
    frame->Add(grid, 1, wxEXPAND | wxALL, dip(12));
    dlg.SetSizer(frame);

    const std::array<Relabel, 16> relabel{{
        {nik_base_label, "nik_base_label"},
        {browse_base, "browse"},
        {plugin_label, "plugin_label"},
        {exif_label, "exif_label"},
        {browse_exif, "browse"},
        {quality_label, "quality_label"},
        {ask_plugin, "ask_plugin"},
        {srgb, "srgb"},
        {delete_tiff, "delete_tiff"},
        {gen_log, "gen_log"},
        {open_log, "open_log"},
        {language_label, "language_label"},
        {about, "about"},
        {help, "help"},
        {save, "save"},
        {cancel, "cancel"},
    }};

    // The window's size is fixed by its layout in the widest language, so that neither a
    // language change nor the status text moves or stretches anything.
    wxSize fixed = frame->CalcMin();
    for (const auto& [name, code] : LANGUAGES) {
        for (const Relabel& r : relabel)
            r.widget->SetLabel(to_wx(t_in(code, r.key)));
        const wxSize need = frame->CalcMin();
        fixed.IncTo(need);
    }
    for (const Relabel& r : relabel)
        r.widget->SetLabel(to_wx(t(r.key)));
    frame->SetMinSize(fixed);
    frame->SetSizeHints(&dlg);
    dlg.SetMaxSize(dlg.GetSize());

    // The window's own operations.
    auto aggiorna_stato = [&] {
        const std::string base = pasted_path(from_wx(base_entry->GetValue()));
        std::string text;
        const wxColour* colour = &STATUS_PROBLEM;
        if (base.empty() || !is_dir(base)) {
            text = t("status_base_invalid");
        } else if (auto exe = _find_plugin_exe(base, var_plugin)) {
            text = "\xE2\x9C\x93 " + path_name(*exe);
            colour = &STATUS_FOUND;
        } else {
            text = t("status_exe_not_found", var_plugin);
        }
        status->SetLabel(to_wx(text));
        status->SetToolTip(to_wx(text));
        status->SetForegroundColour(*colour);
        status->Refresh();
    };

    // Typing is looked up after a short pause, so a path typed by hand through a drive
    // root does not walk that whole tree at each character.
    wxTimer typing_pause(&dlg);
    dlg.Bind(
        wxEVT_TIMER, [&](wxTimerEvent&) { aggiorna_stato(); }, typing_pause.GetId());
    auto refresh_now = [&] {
        typing_pause.Stop();
        aggiorna_stato();
    };

    auto riapplica_lingua = [&] {
        const int picked = language_list->GetSelection();
        Settings.LANG =
            language_code(picked == wxNOT_FOUND ? std::string_view()
                                                : LANGUAGES[static_cast<size_t>(picked)].first);
        dlg.SetTitle(to_wx(t("title")));
        for (const Relabel& r : relabel)
            r.widget->SetLabel(to_wx(t(r.key)));
        dlg.Layout();
        refresh_now();
    };

    auto sfoglia_base = [&] {
        wxDirDialog picker(&dlg, to_wx(t("pick_base_title")),
                           to_wx(base_picker_start(from_wx(base_entry->GetValue()))));
        if (picker.ShowModal() != wxID_OK || picker.GetPath().empty()) return;
        base_entry->ChangeValue(
            to_wx(normal_path_form(from_wx(picker.GetPath()), path_separator() == '\\')));
        refresh_now();
    };

    auto sfoglia_exif = [&] {
        const wxString filters = to_wx(exif_picker_filters());
        wxFileDialog picker(&dlg, to_wx(t("pick_exif_title")),
                            to_wx(exif_picker_start(from_wx(exif_entry->GetValue()))), wxString(),
                            filters, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        picker.SetFilterIndex(exif_picker_default_filter());
        if (picker.ShowModal() != wxID_OK || picker.GetPath().empty()) return;
        exif_entry->ChangeValue(
            to_wx(normal_path_form(from_wx(picker.GetPath()), path_separator() == '\\')));
    };

    auto salva_e_chiudi = [&] {
        const long long quality = parse_quality(from_wx(quality_entry->GetValue()));
        Settings.NIK_BASE_PATH = pasted_path(from_wx(base_entry->GetValue()));
        Settings.NIK_PLUGIN = is_plugin(var_plugin) ? var_plugin : std::string(DEFAULT_PLUGIN);
        Settings.EXIFTOOL_PATH = pasted_path(from_wx(exif_entry->GetValue()));
        Settings.JPEG_QUALITY = quality;
        Settings.CONVERT_TO_SRGB = srgb->GetValue();
        Settings.DELETE_TIFF = delete_tiff->GetValue();
        Settings.ENABLE_LOG = gen_log->GetValue();
        Settings.ASK_PLUGIN = ask_plugin->GetValue();
        const int picked = language_list->GetSelection();
        Settings.LANG =
            language_code(picked == wxNOT_FOUND ? std::string_view()
                                                : LANGUAGES[static_cast<size_t>(picked)].first);
        try {
            salva_config();
        } catch (const Failure& e) {
            // Also a value the file could not hold (IniError): the window stays open
            // either way, so nothing typed is lost.
            show_error_over_open_window(t("err_save_config", e.text));
            return;
        }
        setup_logging(Settings.ENABLE_LOG);
        logger.info("Configuration saved.");
        dlg.EndModal(wxID_OK);
    };

    // The first focus lands in the base entry, and the toolkit selects all of its text
    // then: the first key typed would wipe the path. The caret goes to its end instead.
    bool first_focus = true;
    base_entry->Bind(wxEVT_SET_FOCUS, [&](wxFocusEvent& e) {
        e.Skip();
        if (!first_focus) return;
        first_focus = false;
        base_entry->CallAfter([base_entry] { base_entry->SetInsertionPointEnd(); });
    });
    // Also once the window runs, for a toolkit that selected the text without a focus event.
    dlg.CallAfter([base_entry] { base_entry->SetInsertionPointEnd(); });

    // Observers and actions, attached once every value holds its initial value.
    base_entry->Bind(wxEVT_TEXT,
                     [&](wxCommandEvent&) { typing_pause.StartOnce(STATUS_TYPING_PAUSE_MS); });
    for (size_t i = 0; i < plugin_radios.size(); ++i) {
        plugin_radios[i]->Bind(wxEVT_RADIOBUTTON, [&, i](wxCommandEvent&) {
            var_plugin = std::string(PLUGINS[i]);
            refresh_now();
        });
    }
    language_list->Bind(wxEVT_CHOICE, [&](wxCommandEvent&) { riapplica_lingua(); });
    auto step_quality = [&](int delta) {
        const long long now = parse_quality(from_wx(quality_entry->GetValue()));
        quality_entry->ChangeValue(
            to_wx(std::to_string(std::clamp<long long>(now + delta, 1, 100))));
    };
    quality_arrows->Bind(wxEVT_SPIN_UP, [&](wxSpinEvent& e) {
        step_quality(1);
        e.Veto();
    });
    quality_arrows->Bind(wxEVT_SPIN_DOWN, [&](wxSpinEvent& e) {
        step_quality(-1);
        e.Veto();
    });
    browse_base->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { sfoglia_base(); });
    browse_exif->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { sfoglia_exif(); });
    open_log->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { apri_log(); });
    about->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { mostra_about(&dlg); });
    help->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { apri_help(); });
    cancel->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { dlg.EndModal(wxID_CANCEL); });
    save->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { salva_e_chiudi(); });
    // The title bar's close button is Cancel.
    dlg.Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent&) { dlg.EndModal(wxID_CANCEL); });

    // 4. The first status refresh; 5. centred once its size is known; 6. the event loop.
    aggiorna_stato();
    dlg.CentreOnScreen();
    announce_window(&dlg);
    dlg.ShowModal();
    typing_pause.Stop();
}

} // namespace ombrant
