#include "ui/messages.h"

#include "settings/settings_store.h"

#include <charconv>

namespace ombrant {

// The source file is UTF-8: the warning sign, the bullets and the accented letters are
// stored as their UTF-8 bytes.
// clang-format off
const std::map<std::string, MessageTable, std::less<>> TRANSLATIONS{
    {"en",
     {
         {"title", "Ombrant - Settings"},
         {"nik_base_label", "Nik Collection base folder:"},
         {"browse", "Browse..."},
         {"plugin_label", "Plugin:"},
         {"exif_label", "ExifTool path (empty = Ombrant folder):"},
         {"quality_label", "JPEG quality:"},
         {"ask_plugin", "Ask/detect which plugin to use on each launch"},
         {"srgb", "Convert to sRGB"},
         {"delete_tiff", "Delete the TIFF after conversion"},
         {"gen_log", "Generate log"},
         {"open_log", "Open log"},
         {"language_label", "Language:"},
         {"about", "About"},
         {"help", "Help"},
         {"cancel", "Cancel"},
         {"save", "Save"},
         {"pick_base_title", "Select the Nik Collection base folder"},
         {"pick_exif_title", "Select exiftool.exe"},
         {"ft_exe", "Executables"},
         {"ft_all", "All files"},
         {"err_save_config", "Cannot save the configuration:\n{0}"},
         {"status_base_invalid", "⚠ Invalid base folder."},
         {"status_exe_not_found", "⚠ Executable for '{0}' not found in the folder."},
         {"choose_plugin_title", "Ombrant - Choose plugin"},
         {"choose_plugin_prompt", "Which Nik plugin do you want to use?"},
         {"about_title", "About Ombrant"},
         {"about_dev", "Developed by Marsevi"},
         {"about_support", "for updates and support"},
         {"ok", "OK"},
         {"help_missing", "Help file not found:\n{0}"},
         {"err_open_log", "Cannot open the log:\n{0}"},
         {"disclaimer_title", "Ombrant - Disclaimer"},
         {"disclaimer_accept", "I Accept"},
         {"disclaimer_decline", "Decline and Exit"},
         {"disclaimer_body",
          "Ombrant reads and writes data inside DxO/Nik TIFF files using a format determined through reverse engineering. This format is not documented or supported by DxO.\n"
          "\n"
          "As a result:\n"
          "•  There is no guarantee that the presets and files produced by Ombrant will remain usable or re-editable in the future.\n"
          "•  Future updates of the Nik Collection or DxO PhotoLab may change the file format and stop Ombrant from working correctly.\n"
          "•  Always keep your own backups of important original images.\n"
          "\n"
          "Ombrant is provided \"as is\", without warranty of any kind, express or implied, and without any guarantee of fitness for a particular purpose. You use it entirely at your own risk.\n"
          "\n"
          "By clicking \"I Accept\" you acknowledge and agree to these terms."},
         {"err_file_not_found", "File not found:\n{0}"},
         {"err_unsupported", "Unsupported format (TIFF expected):\n{0}"},
         {"err_exiftool_not_found", "ExifTool not found.\nPut exiftool.exe next to Ombrant\nor set the ExifTool path."},
         {"err_nik_not_found", "Nik executable not found.\nStart Ombrant without parameters and set the Nik Collection base folder and the plugin."},
         {"err_prepare_tiff", "Error preparing the TIFF for Nik:\n{0}"},
         {"err_tiff_locked", "Cannot write the TIFF:\n{0}\n\nThe file is in use by another program.\nClose DxO PhotoLab (or whatever has the image open) and try again."},
         {"err_mtime_read", "Error reading the TIFF modification time:\n{0}"},
         {"err_launch_nik", "Error launching Nik:\n{0}"},
         {"err_mtime_reread", "Error re-reading the TIFF modification time:\n{0}"},
         {"err_read_after", "Error reading the TIFF after the session:\n{0}"},
         {"err_missing_tag", "Nik saved the TIFF but the DxO tag 65006 is missing."},
         {"err_write_sidecar", "Error writing the sidecar:\n{0}"},
         {"err_jpeg", "Error during JPEG conversion:\n{0}"},
         {"err_delete_locked", "JPEG and JSON were created correctly, but the TIFF\ncould not be deleted because it is in use by another\nprogram (e.g. ACDSee indexing it, or DxO PhotoLab):\n{0}\n\nYou can delete the TIFF manually."},
         {"err_delete_tiff", "JPEG and JSON created but TIFF deletion failed:\n{0}"},
         {"err_unexpected", "Unexpected error:\n{0}"},
     }},
    {"it",
     {
         {"title", "Ombrant - Configurazione"},
         {"nik_base_label", "Cartella base Nik Collection:"},
         {"browse", "Sfoglia..."},
         {"plugin_label", "Plugin:"},
         {"exif_label", "Percorso ExifTool (vuoto = cartella di Ombrant):"},
         {"quality_label", "Qualità JPEG:"},
         {"ask_plugin", "Chiedi/rileva quale plugin usare a ogni lancio"},
         {"srgb", "Converti in sRGB"},
         {"delete_tiff", "Cancella il TIFF dopo la conversione"},
         {"gen_log", "Genera log"},
         {"open_log", "Apri log"},
         {"language_label", "Lingua:"},
         {"about", "Informazioni"},
         {"help", "Guida"},
         {"cancel", "Annulla"},
         {"save", "Salva"},
         {"pick_base_title", "Seleziona la cartella base della Nik Collection"},
         {"pick_exif_title", "Seleziona exiftool.exe"},
         {"ft_exe", "Eseguibili"},
         {"ft_all", "Tutti i file"},
         {"err_save_config", "Impossibile salvare la configurazione:\n{0}"},
         {"status_base_invalid", "⚠ Cartella base non valida."},
         {"status_exe_not_found", "⚠ Eseguibile per '{0}' non trovato nella cartella."},
         {"choose_plugin_title", "Ombrant - Scegli il plugin"},
         {"choose_plugin_prompt", "Quale plugin Nik vuoi usare?"},
         {"about_title", "Informazioni su Ombrant"},
         {"about_dev", "Developed by Marsevi"},
         {"about_support", "per aggiornamenti e supporto"},
         {"ok", "OK"},
         {"help_missing", "File di guida non trovato:\n{0}"},
         {"err_open_log", "Impossibile aprire il log:\n{0}"},
         {"disclaimer_title", "Ombrant - Avvertenze"},
         {"disclaimer_accept", "Accetto"},
         {"disclaimer_decline", "Rifiuta ed esci"},
         {"disclaimer_body",
          "Ombrant legge e scrive dati all'interno dei file TIFF DxO/Nik usando un formato ricavato tramite reverse engineering. Questo formato non è documentato né supportato da DxO.\n"
          "\n"
          "Di conseguenza:\n"
          "•  Non c'è alcuna garanzia che i preset e i file prodotti da Ombrant restino utilizzabili o ri-modificabili in futuro.\n"
          "•  Futuri aggiornamenti della Nik Collection o di DxO PhotoLab potrebbero cambiare il formato dei file e impedire il corretto funzionamento di Ombrant.\n"
          "•  Mantieni sempre copie di backup delle immagini originali importanti.\n"
          "\n"
          "Ombrant è fornito \"così com'è\", senza garanzie di alcun tipo, esplicite o implicite, e senza alcuna garanzia di idoneità a uno scopo specifico. L'uso è interamente a tuo rischio.\n"
          "\n"
          "Cliccando \"Accetto\" dichiari di aver compreso e di accettare queste condizioni."},
         {"err_file_not_found", "File non trovato:\n{0}"},
         {"err_unsupported", "Formato non supportato (atteso TIFF):\n{0}"},
         {"err_exiftool_not_found", "ExifTool non trovato.\nMetti exiftool.exe accanto a Ombrant\noppure configura il percorso di ExifTool."},
         {"err_nik_not_found", "Eseguibile Nik non trovato.\nAvvia Ombrant senza parametri e configura la cartella base della Nik Collection e il plugin."},
         {"err_prepare_tiff", "Errore preparando il TIFF per Nik:\n{0}"},
         {"err_tiff_locked", "Impossibile scrivere il TIFF:\n{0}\n\nIl file è in uso da un altro programma.\nChiudi DxO PhotoLab (o ciò che tiene aperta l'immagine) e riprova."},
         {"err_mtime_read", "Errore leggendo l'mtime del TIFF:\n{0}"},
         {"err_launch_nik", "Errore nel lancio di Nik:\n{0}"},
         {"err_mtime_reread", "Errore rileggendo l'mtime del TIFF:\n{0}"},
         {"err_read_after", "Errore leggendo il TIFF dopo la sessione:\n{0}"},
         {"err_missing_tag", "Nik ha salvato il TIFF ma manca il tag DxO 65006."},
         {"err_write_sidecar", "Errore scrivendo il sidecar:\n{0}"},
         {"err_jpeg", "Errore in conversione JPEG:\n{0}"},
         {"err_delete_locked", "JPEG e JSON sono stati creati correttamente, ma il TIFF\nnon può essere cancellato perché è in uso da un altro\nprogramma (es. ACDSee che lo indicizza, o DxO PhotoLab):\n{0}\n\nPuoi cancellare il TIFF manualmente."},
         {"err_delete_tiff", "JPEG e JSON creati ma cancellazione TIFF fallita:\n{0}"},
         {"err_unexpected", "Errore imprevisto:\n{0}"},
     }},
};
// clang-format on

namespace {

const MessageTable* _table(std::string_view code) {
    const auto found = TRANSLATIONS.find(code);
    return found == TRANSLATIONS.end() ? nullptr : &found->second;
}

std::string _lookup(std::string_view code, std::string_view key) {
    const MessageTable* english = _table(DEFAULT_LANG);
    const MessageTable* current = _table(code);
    if (!current) current = english;
    if (const auto hit = current->find(key); hit != current->end()) return hit->second;
    if (const auto hit = english->find(key); hit != english->end()) return hit->second;
    return std::string(key);
}

} // namespace

std::string fill_placeholders(std::string_view text, const std::vector<std::string>& values) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('{', pos);
        if (open == std::string_view::npos) break;
        const size_t close = text.find_first_of("{}", open + 1);
        if (close == std::string_view::npos || text[close] == '{') {
            // A brace that opens no field is plain text.
            out.append(text.substr(pos, open + 1 - pos));
            pos = open + 1;
            continue;
        }
        const std::string_view field = text.substr(open + 1, close - open - 1);
        size_t index = 0;
        const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), index);
        if (field.empty() || ec != std::errc() || end != field.data() + field.size() ||
            index >= values.size()) {
            return std::string(text);
        }
        out.append(text.substr(pos, open - pos));
        out.append(values[index]);
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

std::string t(std::string_view key) {
    return _lookup(Settings.LANG, key);
}

std::string t_values(std::string_view key, const std::vector<std::string>& values) {
    return fill_placeholders(_lookup(Settings.LANG, key), values);
}

std::string t_in(std::string_view code, std::string_view key) {
    return _lookup(code, key);
}

} // namespace ombrant
