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
         {"err_read_config", "Cannot read the settings file, which was left as it is:\n{0}"},
         {"status_base_invalid", "⚠ Invalid base folder."},
         {"status_exe_not_found", "⚠ Executable for '{0}' not found in the folder."},
         {"status_exiftool_folder", "⚠ ExifTool cannot start from {0}: its name has characters ExifTool cannot read. Install Ombrant or move the folder."},
         {"status_looking", "Looking for '{0}' in the folder..."},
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
         {"err_exiftool_folder", "ExifTool cannot start from this folder:\n{0}\n\nIts name has characters that Windows cannot pass on to ExifTool here, not even through the folder's short name.\nInstall Ombrant with its installer, or move the Ombrant folder to one whose name has only plain letters."},
         {"err_nik_not_found", "Nik executable not found.\nStart Ombrant without parameters and set the Nik Collection base folder and the plugin."},
         {"err_prepare_tiff", "Error preparing the TIFF for Nik:\n{0}"},
         {"err_tiff_locked", "Cannot write the TIFF:\n{0}\n\nThe file is in use by another program.\nClose DxO PhotoLab (or whatever has the image open) and try again."},
         {"err_folder_not_writable", "Cannot write in this folder:\n{0}\n\nThe folder is read-only, or Windows does not let Ombrant write there.\nExport the image to a folder you can write to, or allow Ombrant to write in this one, and try again."},
         {"err_data_folder_not_writable", "Cannot write in Ombrant's data folder:\n{0}\n\nThe folder is read-only, or Windows does not let Ombrant write there.\nAllow your account to write in this folder (its Properties, Security tab), and try again."},
         {"err_tiff_busy", "This image is already being edited in another Ombrant session:\n{0}\n\nFinish the edit in the open plugin, then try again."},
         {"err_tiff_compression", "Cannot prepare this TIFF for a re-edit: its compression is not supported.\n{0}\n\nExport the image from DxO PhotoLab again as a TIFF with LZW, ZIP or no compression, then try again."},
         {"err_name_too_long", "The name of this TIFF is too long for the files Ombrant keeps beside it while it works:\n{0}\n\nGive the image a shorter name and try again."},
         {"err_tiff_lock", "Ombrant cannot mark this image as being edited:\n{0}\n\nCheck that the image's folder can be written to, then try again."},
         {"err_mtime_read", "Error reading the TIFF modification time:\n{0}"},
         {"err_launch_nik", "Error launching Nik:\n{0}"},
         {"err_mtime_reread", "Error re-reading the TIFF modification time:\n{0}"},
         {"err_read_after", "Error reading the TIFF after the session:\n{0}"},
         {"err_missing_tag", "Nik saved the TIFF but the DxO tag 65006 is missing."},
         {"err_write_sidecar", "Error writing the sidecar:\n{0}"},
         {"err_jpeg", "Error during JPEG conversion:\n{0}"},
         {"err_delete_locked", "JPEG and JSON were created correctly, but the TIFF\ncould not be deleted because it is in use by another\nprogram (e.g. ACDSee indexing it, or DxO PhotoLab):\n{0}\n\nYou can delete the TIFF manually."},
         {"err_delete_tiff", "JPEG and JSON created but TIFF deletion failed:\n{0}"},
         {"err_flush_result", "The JPEG and the sidecar could not be written to the disk:\n{0}\n\nThe TIFF is kept."},
         {"err_restore_original", "The original TIFF could not be put back.\nIt is kept, whole, in:\n{0}"},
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
         {"err_read_config", "Impossibile leggere il file delle impostazioni, lasciato com'era:\n{0}"},
         {"status_base_invalid", "⚠ Cartella base non valida."},
         {"status_exe_not_found", "⚠ Eseguibile per '{0}' non trovato nella cartella."},
         {"status_exiftool_folder", "⚠ ExifTool non può avviarsi da {0}: il nome contiene caratteri che ExifTool non legge. Installa Ombrant o sposta la cartella."},
         {"status_looking", "Ricerca di '{0}' nella cartella..."},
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
         {"err_exiftool_folder", "ExifTool non può avviarsi da questa cartella:\n{0}\n\nIl suo nome contiene caratteri che Windows qui non può passare a ExifTool, nemmeno tramite il nome breve della cartella.\nInstalla Ombrant con il suo programma di installazione, oppure sposta la cartella di Ombrant in una il cui nome abbia solo lettere semplici."},
         {"err_nik_not_found", "Eseguibile Nik non trovato.\nAvvia Ombrant senza parametri e configura la cartella base della Nik Collection e il plugin."},
         {"err_prepare_tiff", "Errore preparando il TIFF per Nik:\n{0}"},
         {"err_tiff_locked", "Impossibile scrivere il TIFF:\n{0}\n\nIl file è in uso da un altro programma.\nChiudi DxO PhotoLab (o ciò che tiene aperta l'immagine) e riprova."},
         {"err_folder_not_writable", "Impossibile scrivere in questa cartella:\n{0}\n\nLa cartella è di sola lettura, oppure Windows non permette a Ombrant di scriverci.\nEsporta l'immagine in una cartella in cui puoi scrivere, oppure consenti a Ombrant di scrivere in questa, e riprova."},
         {"err_data_folder_not_writable", "Impossibile scrivere nella cartella dei dati di Ombrant:\n{0}\n\nLa cartella è di sola lettura, oppure Windows non permette a Ombrant di scriverci.\nConsenti al tuo account di scrivere in questa cartella (Proprietà, scheda Sicurezza) e riprova."},
         {"err_tiff_busy", "Questa immagine è già in modifica in un'altra sessione di Ombrant:\n{0}\n\nTermina la modifica nel plugin aperto, poi riprova."},
         {"err_tiff_compression", "Impossibile preparare questo TIFF per una nuova modifica: la sua compressione non è supportata.\n{0}\n\nEsporta di nuovo l'immagine da DxO PhotoLab come TIFF con compressione LZW, ZIP o nessuna compressione, poi riprova."},
         {"err_name_too_long", "Il nome di questo TIFF è troppo lungo per i file che Ombrant tiene accanto mentre lavora:\n{0}\n\nDai all'immagine un nome più corto e riprova."},
         {"err_tiff_lock", "Ombrant non riesce a segnare questa immagine come in modifica:\n{0}\n\nVerifica che nella cartella dell'immagine si possa scrivere, poi riprova."},
         {"err_mtime_read", "Errore leggendo l'mtime del TIFF:\n{0}"},
         {"err_launch_nik", "Errore nel lancio di Nik:\n{0}"},
         {"err_mtime_reread", "Errore rileggendo l'mtime del TIFF:\n{0}"},
         {"err_read_after", "Errore leggendo il TIFF dopo la sessione:\n{0}"},
         {"err_missing_tag", "Nik ha salvato il TIFF ma manca il tag DxO 65006."},
         {"err_write_sidecar", "Errore scrivendo il sidecar:\n{0}"},
         {"err_jpeg", "Errore in conversione JPEG:\n{0}"},
         {"err_delete_locked", "JPEG e JSON sono stati creati correttamente, ma il TIFF\nnon può essere cancellato perché è in uso da un altro\nprogramma (es. ACDSee che lo indicizza, o DxO PhotoLab):\n{0}\n\nPuoi cancellare il TIFF manualmente."},
         {"err_delete_tiff", "JPEG e JSON creati ma cancellazione TIFF fallita:\n{0}"},
         {"err_flush_result", "Il JPEG e il file JSON non sono stati scritti su disco:\n{0}\n\nIl TIFF è stato mantenuto."},
         {"err_restore_original", "Il TIFF originale non è stato ripristinato.\nÈ conservato, integro, in:\n{0}"},
         {"err_unexpected", "Errore imprevisto:\n{0}"},
     }},
    {"fr",
     {
         {"title", "Ombrant - Paramètres"},
         {"nik_base_label", "Dossier de base de la Nik Collection\u00A0:"},
         {"browse", "Parcourir..."},
         {"plugin_label", "Plugin\u00A0:"},
         {"exif_label", "Chemin d'ExifTool (vide = dossier d'Ombrant)\u00A0:"},
         {"quality_label", "Qualité JPEG\u00A0:"},
         {"ask_plugin", "Demander/détecter le plugin à utiliser à chaque lancement"},
         {"srgb", "Convertir en sRGB"},
         {"delete_tiff", "Supprimer le TIFF après la conversion"},
         {"gen_log", "Générer un journal"},
         {"open_log", "Ouvrir le journal"},
         {"language_label", "Langue\u00A0:"},
         {"about", "À propos"},
         {"help", "Aide"},
         {"cancel", "Annuler"},
         {"save", "Enregistrer"},
         {"pick_base_title", "Sélectionnez le dossier de base de la Nik Collection"},
         {"pick_exif_title", "Sélectionnez exiftool.exe"},
         {"ft_exe", "Exécutables"},
         {"ft_all", "Tous les fichiers"},
         {"err_save_config", "Impossible d'enregistrer la configuration\u00A0:\n{0}"},
         {"err_read_config", "Impossible de lire le fichier des réglages, laissé tel quel\u00A0:\n{0}"},
         {"status_base_invalid", "⚠ Dossier de base non valide."},
         {"status_exe_not_found", "⚠ Exécutable de «\u00A0{0}\u00A0» introuvable dans le dossier."},
         {"status_exiftool_folder", "⚠ ExifTool ne peut pas démarrer depuis {0}\u00A0: son nom contient des caractères qu'ExifTool ne lit pas. Installez Ombrant ou déplacez le dossier."},
         {"status_looking", "Recherche de «\u00A0{0}\u00A0» dans le dossier..."},
         {"choose_plugin_title", "Ombrant - Choisir le plugin"},
         {"choose_plugin_prompt", "Quel plugin Nik voulez-vous utiliser\u00A0?"},
         {"about_title", "À propos d'Ombrant"},
         {"about_dev", "Developed by Marsevi"},
         {"about_support", "pour les mises à jour et l'assistance"},
         {"ok", "OK"},
         {"help_missing", "Fichier d'aide introuvable\u00A0:\n{0}"},
         {"err_open_log", "Impossible d'ouvrir le journal\u00A0:\n{0}"},
         {"disclaimer_title", "Ombrant - Avertissement"},
         {"disclaimer_accept", "J'accepte"},
         {"disclaimer_decline", "Refuser et quitter"},
         {"disclaimer_body",
          "Ombrant lit et écrit des données dans les fichiers TIFF DxO/Nik à l'aide d'un format établi par rétro-ingénierie. Ce format n'est ni documenté ni pris en charge par DxO.\n"
          "\n"
          "Par conséquent\u00A0:\n"
          "•  Rien ne garantit que les préréglages et les fichiers produits par Ombrant resteront utilisables ou modifiables à l'avenir.\n"
          "•  De futures mises à jour de la Nik Collection ou de DxO PhotoLab pourraient modifier le format des fichiers et empêcher Ombrant de fonctionner correctement.\n"
          "•  Conservez toujours vos propres sauvegardes des images originales importantes.\n"
          "\n"
          "Ombrant est fourni «\u00A0tel quel\u00A0», sans garantie d'aucune sorte, expresse ou implicite, et sans aucune garantie d'adéquation à un usage particulier. Vous l'utilisez entièrement à vos propres risques.\n"
          "\n"
          "En cliquant sur «\u00A0J'accepte\u00A0», vous reconnaissez avoir pris connaissance de ces conditions et les accepter."},
         {"err_file_not_found", "Fichier introuvable\u00A0:\n{0}"},
         {"err_unsupported", "Format non pris en charge (TIFF attendu)\u00A0:\n{0}"},
         {"err_exiftool_not_found", "ExifTool introuvable.\nPlacez exiftool.exe à côté d'Ombrant\nou indiquez le chemin d'ExifTool."},
         {"err_exiftool_folder", "ExifTool ne peut pas démarrer depuis ce dossier\u00A0:\n{0}\n\nSon nom contient des caractères que Windows ne peut pas transmettre ici à ExifTool, même par le nom court du dossier.\nInstallez Ombrant avec son programme d'installation, ou déplacez le dossier d'Ombrant vers un dossier dont le nom n'a que des lettres simples."},
         {"err_nik_not_found", "Exécutable Nik introuvable.\nLancez Ombrant sans paramètre et indiquez le dossier de base de la Nik Collection et le plugin."},
         {"err_prepare_tiff", "Erreur lors de la préparation du TIFF pour Nik\u00A0:\n{0}"},
         {"err_tiff_locked", "Impossible d'écrire le TIFF\u00A0:\n{0}\n\nLe fichier est utilisé par un autre programme.\nFermez DxO PhotoLab (ou le programme qui a ouvert l'image) et réessayez."},
         {"err_folder_not_writable", "Impossible d'écrire dans ce dossier\u00A0:\n{0}\n\nLe dossier est en lecture seule, ou Windows n'autorise pas Ombrant à y écrire.\nExportez l'image vers un dossier où vous pouvez écrire, ou autorisez Ombrant à écrire dans celui-ci, puis réessayez."},
         {"err_data_folder_not_writable", "Impossible d'écrire dans le dossier de données d'Ombrant\u00A0:\n{0}\n\nLe dossier est en lecture seule, ou Windows n'autorise pas Ombrant à y écrire.\nAutorisez votre compte à écrire dans ce dossier (Propriétés, onglet Sécurité), puis réessayez."},
         {"err_tiff_busy", "Cette image est déjà en cours de modification dans une autre session d'Ombrant\u00A0:\n{0}\n\nTerminez la modification dans le plugin ouvert, puis réessayez."},
         {"err_tiff_compression", "Impossible de préparer ce TIFF pour une nouvelle retouche\u00A0: sa compression n'est pas prise en charge.\n{0}\n\nExportez de nouveau l'image depuis DxO PhotoLab en TIFF avec la compression LZW, ZIP ou sans compression, puis réessayez."},
         {"err_name_too_long", "Le nom de ce TIFF est trop long pour les fichiers qu'Ombrant garde à côté pendant son travail\u00A0:\n{0}\n\nDonnez à l'image un nom plus court et réessayez."},
         {"err_tiff_lock", "Ombrant ne peut pas marquer cette image comme en cours de modification\u00A0:\n{0}\n\nVérifiez que le dossier de l'image est accessible en écriture, puis réessayez."},
         {"err_mtime_read", "Erreur de lecture de la date de modification du TIFF\u00A0:\n{0}"},
         {"err_launch_nik", "Erreur au lancement de Nik\u00A0:\n{0}"},
         {"err_mtime_reread", "Erreur lors de la relecture de la date de modification du TIFF\u00A0:\n{0}"},
         {"err_read_after", "Erreur de lecture du TIFF après la retouche\u00A0:\n{0}"},
         {"err_missing_tag", "Nik a enregistré le TIFF, mais la balise DxO 65006 est absente."},
         {"err_write_sidecar", "Erreur lors de l'écriture du fichier sidecar\u00A0:\n{0}"},
         {"err_jpeg", "Erreur lors de la conversion en JPEG\u00A0:\n{0}"},
         {"err_delete_locked", "Le JPEG et le JSON ont bien été créés, mais le TIFF\nn'a pas pu être supprimé, car il est utilisé par un autre\nprogramme (par exemple ACDSee qui l'indexe, ou DxO PhotoLab)\u00A0:\n{0}\n\nVous pouvez supprimer le TIFF vous-même."},
         {"err_delete_tiff", "JPEG et JSON créés, mais la suppression du TIFF a échoué\u00A0:\n{0}"},
         {"err_flush_result", "Le JPEG et le fichier JSON n'ont pas pu être écrits sur le disque\u00A0:\n{0}\n\nLe TIFF est conservé."},
         {"err_restore_original", "Le TIFF d'origine n'a pas pu être remis en place.\nIl est conservé, intact, dans\u00A0:\n{0}"},
         {"err_unexpected", "Erreur inattendue\u00A0:\n{0}"},
     }},
    {"de",
     {
         {"title", "Ombrant - Einstellungen"},
         {"nik_base_label", "Basisordner der Nik Collection:"},
         {"browse", "Durchsuchen..."},
         {"plugin_label", "Plug-in:"},
         {"exif_label", "ExifTool-Pfad (leer = Ombrant-Ordner):"},
         {"quality_label", "JPEG-Qualität:"},
         {"ask_plugin", "Bei jedem Start nach dem Plug-in fragen bzw. es erkennen"},
         {"srgb", "In sRGB konvertieren"},
         {"delete_tiff", "TIFF nach der Konvertierung löschen"},
         {"gen_log", "Protokoll schreiben"},
         {"open_log", "Protokoll öffnen"},
         {"language_label", "Sprache:"},
         {"about", "Info"},
         {"help", "Hilfe"},
         {"cancel", "Abbrechen"},
         {"save", "Speichern"},
         {"pick_base_title", "Basisordner der Nik Collection auswählen"},
         {"pick_exif_title", "exiftool.exe auswählen"},
         {"ft_exe", "Programme"},
         {"ft_all", "Alle Dateien"},
         {"err_save_config", "Die Einstellungen können nicht gespeichert werden:\n{0}"},
         {"err_read_config", "Die Einstellungsdatei kann nicht gelesen werden und bleibt unverändert:\n{0}"},
         {"status_base_invalid", "⚠ Ungültiger Basisordner."},
         {"status_exe_not_found", "⚠ Programmdatei für „{0}“ nicht im Ordner gefunden."},
         {"status_exiftool_folder", "⚠ ExifTool kann nicht aus {0} starten: Der Name enthält Zeichen, die ExifTool nicht lesen kann. Installieren Sie Ombrant oder verschieben Sie den Ordner."},
         {"status_looking", "Suche nach „{0}“ im Ordner..."},
         {"choose_plugin_title", "Ombrant - Plug-in wählen"},
         {"choose_plugin_prompt", "Welches Nik-Plug-in möchten Sie verwenden?"},
         {"about_title", "Über Ombrant"},
         {"about_dev", "Developed by Marsevi"},
         {"about_support", "für Updates und Support"},
         {"ok", "OK"},
         {"help_missing", "Hilfedatei nicht gefunden:\n{0}"},
         {"err_open_log", "Das Protokoll kann nicht geöffnet werden:\n{0}"},
         {"disclaimer_title", "Ombrant - Haftungsausschluss"},
         {"disclaimer_accept", "Ich stimme zu"},
         {"disclaimer_decline", "Ablehnen und beenden"},
         {"disclaimer_body",
          "Ombrant liest und schreibt Daten in TIFF-Dateien von DxO/Nik und verwendet dafür ein Format, das durch Reverse Engineering ermittelt wurde. Dieses Format wird von DxO weder dokumentiert noch unterstützt.\n"
          "\n"
          "Daraus folgt:\n"
          "•  Es gibt keine Garantie, dass die von Ombrant erzeugten Presets und Dateien auch künftig verwendbar oder erneut bearbeitbar bleiben.\n"
          "•  Künftige Updates der Nik Collection oder von DxO PhotoLab können das Dateiformat ändern und dazu führen, dass Ombrant nicht mehr richtig funktioniert.\n"
          "•  Bewahren Sie von wichtigen Originalbildern immer eigene Sicherungskopien auf.\n"
          "\n"
          "Ombrant wird „wie besehen“ bereitgestellt, ohne ausdrückliche oder stillschweigende Gewährleistung jeglicher Art und ohne Gewähr für die Eignung zu einem bestimmten Zweck. Die Nutzung erfolgt ausschließlich auf eigenes Risiko.\n"
          "\n"
          "Mit einem Klick auf „Ich stimme zu“ bestätigen Sie, dass Sie diese Bedingungen zur Kenntnis genommen haben und ihnen zustimmen."},
         {"err_file_not_found", "Datei nicht gefunden:\n{0}"},
         {"err_unsupported", "Nicht unterstütztes Format (TIFF erwartet):\n{0}"},
         {"err_exiftool_not_found", "ExifTool nicht gefunden.\nLegen Sie exiftool.exe neben Ombrant ab\noder geben Sie den ExifTool-Pfad an."},
         {"err_exiftool_folder", "ExifTool kann aus diesem Ordner nicht starten:\n{0}\n\nSein Name enthält Zeichen, die Windows hier nicht an ExifTool weitergeben kann, auch nicht über den Kurznamen des Ordners.\nInstallieren Sie Ombrant mit dem Installationsprogramm, oder verschieben Sie den Ombrant-Ordner in einen, dessen Name nur einfache Buchstaben enthält."},
         {"err_nik_not_found", "Nik-Programmdatei nicht gefunden.\nStarten Sie Ombrant ohne Parameter und geben Sie den Basisordner der Nik Collection und das Plug-in an."},
         {"err_prepare_tiff", "Fehler beim Vorbereiten des TIFF für Nik:\n{0}"},
         {"err_tiff_locked", "Das TIFF kann nicht geschrieben werden:\n{0}\n\nDie Datei wird von einem anderen Programm verwendet.\nSchließen Sie DxO PhotoLab (oder das Programm, in dem das Bild geöffnet ist) und versuchen Sie es erneut."},
         {"err_folder_not_writable", "In diesen Ordner kann nicht geschrieben werden:\n{0}\n\nDer Ordner ist schreibgeschützt, oder Windows lässt Ombrant dort nicht schreiben.\nExportieren Sie das Bild in einen Ordner, in den Sie schreiben können, oder erlauben Sie Ombrant das Schreiben in diesen, und versuchen Sie es erneut."},
         {"err_data_folder_not_writable", "In den Datenordner von Ombrant kann nicht geschrieben werden:\n{0}\n\nDer Ordner ist schreibgeschützt, oder Windows lässt Ombrant dort nicht schreiben.\nErlauben Sie Ihrem Konto das Schreiben in diesen Ordner (Eigenschaften, Registerkarte Sicherheit), und versuchen Sie es erneut."},
         {"err_tiff_busy", "Dieses Bild wird bereits in einer anderen Ombrant-Sitzung bearbeitet:\n{0}\n\nBeenden Sie die Bearbeitung im geöffneten Plug-in und versuchen Sie es dann erneut."},
         {"err_tiff_compression", "Dieses TIFF kann nicht für eine erneute Bearbeitung vorbereitet werden: Seine Komprimierung wird nicht unterstützt.\n{0}\n\nExportieren Sie das Bild erneut aus DxO PhotoLab als TIFF mit LZW-, ZIP- oder ohne Komprimierung und versuchen Sie es dann erneut."},
         {"err_name_too_long", "Der Name dieses TIFF ist zu lang für die Dateien, die Ombrant während der Arbeit daneben anlegt:\n{0}\n\nGeben Sie dem Bild einen kürzeren Namen und versuchen Sie es erneut."},
         {"err_tiff_lock", "Ombrant kann dieses Bild nicht als in Bearbeitung markieren:\n{0}\n\nPrüfen Sie, ob in den Ordner des Bildes geschrieben werden kann, und versuchen Sie es erneut."},
         {"err_mtime_read", "Fehler beim Lesen des Änderungsdatums des TIFF:\n{0}"},
         {"err_launch_nik", "Fehler beim Starten von Nik:\n{0}"},
         {"err_mtime_reread", "Fehler beim erneuten Lesen des Änderungsdatums des TIFF:\n{0}"},
         {"err_read_after", "Fehler beim Lesen des TIFF nach der Bearbeitung:\n{0}"},
         {"err_missing_tag", "Nik hat das TIFF gespeichert, aber das DxO-Tag 65006 fehlt."},
         {"err_write_sidecar", "Fehler beim Schreiben der Sidecar-Datei:\n{0}"},
         {"err_jpeg", "Fehler bei der JPEG-Konvertierung:\n{0}"},
         {"err_delete_locked", "JPEG und JSON wurden korrekt erstellt, aber das TIFF\nkonnte nicht gelöscht werden, weil es von einem anderen\nProgramm verwendet wird (z. B. ACDSee beim Indizieren oder DxO PhotoLab):\n{0}\n\nSie können das TIFF selbst löschen."},
         {"err_delete_tiff", "JPEG und JSON erstellt, aber das TIFF konnte nicht gelöscht werden:\n{0}"},
         {"err_flush_result", "JPEG und JSON konnten nicht auf die Festplatte geschrieben werden:\n{0}\n\nDas TIFF wurde behalten."},
         {"err_restore_original", "Das ursprüngliche TIFF konnte nicht zurückgelegt werden.\nEs liegt unversehrt in:\n{0}"},
         {"err_unexpected", "Unerwarteter Fehler:\n{0}"},
     }},
    {"es",
     {
         {"title", "Ombrant - Configuración"},
         {"nik_base_label", "Carpeta base de Nik Collection:"},
         {"browse", "Examinar..."},
         {"plugin_label", "Plugin:"},
         {"exif_label", "Ruta de ExifTool (vacía = carpeta de Ombrant):"},
         {"quality_label", "Calidad JPEG:"},
         {"ask_plugin", "Preguntar/detectar qué plugin usar en cada inicio"},
         {"srgb", "Convertir a sRGB"},
         {"delete_tiff", "Eliminar el TIFF tras la conversión"},
         {"gen_log", "Generar registro"},
         {"open_log", "Abrir registro"},
         {"language_label", "Idioma:"},
         {"about", "Acerca de"},
         {"help", "Ayuda"},
         {"cancel", "Cancelar"},
         {"save", "Guardar"},
         {"pick_base_title", "Seleccione la carpeta base de Nik Collection"},
         {"pick_exif_title", "Seleccione exiftool.exe"},
         {"ft_exe", "Ejecutables"},
         {"ft_all", "Todos los archivos"},
         {"err_save_config", "No se puede guardar la configuración:\n{0}"},
         {"err_read_config", "No se puede leer el archivo de configuración, que se deja tal cual:\n{0}"},
         {"status_base_invalid", "⚠ Carpeta base no válida."},
         {"status_exe_not_found", "⚠ No se encuentra el ejecutable de «{0}» en la carpeta."},
         {"status_exiftool_folder", "⚠ ExifTool no puede iniciarse desde {0}: el nombre tiene caracteres que ExifTool no lee. Instale Ombrant o mueva la carpeta."},
         {"status_looking", "Buscando «{0}» en la carpeta..."},
         {"choose_plugin_title", "Ombrant - Elegir plugin"},
         {"choose_plugin_prompt", "¿Qué plugin de Nik quiere usar?"},
         {"about_title", "Acerca de Ombrant"},
         {"about_dev", "Developed by Marsevi"},
         {"about_support", "para actualizaciones y soporte"},
         {"ok", "Aceptar"},
         {"help_missing", "No se encuentra el archivo de ayuda:\n{0}"},
         {"err_open_log", "No se puede abrir el registro:\n{0}"},
         {"disclaimer_title", "Ombrant - Aviso legal"},
         {"disclaimer_accept", "Acepto"},
         {"disclaimer_decline", "Rechazar y salir"},
         {"disclaimer_body",
          "Ombrant lee y escribe datos dentro de los archivos TIFF de DxO/Nik con un formato obtenido mediante ingeniería inversa. DxO no documenta ni admite este formato.\n"
          "\n"
          "Por lo tanto:\n"
          "•  No hay ninguna garantía de que los ajustes preestablecidos y los archivos generados por Ombrant sigan siendo utilizables o editables en el futuro.\n"
          "•  Futuras actualizaciones de Nik Collection o de DxO PhotoLab podrían cambiar el formato de los archivos e impedir que Ombrant funcione correctamente.\n"
          "•  Conserve siempre sus propias copias de seguridad de las imágenes originales importantes.\n"
          "\n"
          "Ombrant se ofrece «tal cual», sin garantías de ningún tipo, expresas o implícitas, y sin ninguna garantía de idoneidad para un fin determinado. Lo utiliza por su cuenta y riesgo.\n"
          "\n"
          "Al hacer clic en «Acepto», reconoce y acepta estas condiciones."},
         {"err_file_not_found", "No se encuentra el archivo:\n{0}"},
         {"err_unsupported", "Formato no admitido (se esperaba TIFF):\n{0}"},
         {"err_exiftool_not_found", "No se encuentra ExifTool.\nColoque exiftool.exe junto a Ombrant\no configure la ruta de ExifTool."},
         {"err_exiftool_folder", "ExifTool no puede iniciarse desde esta carpeta:\n{0}\n\nSu nombre tiene caracteres que Windows aquí no puede pasar a ExifTool, ni siquiera mediante el nombre corto de la carpeta.\nInstale Ombrant con su instalador, o mueva la carpeta de Ombrant a una cuyo nombre tenga solo letras simples."},
         {"err_nik_not_found", "No se encuentra el ejecutable de Nik.\nInicie Ombrant sin parámetros y configure la carpeta base de Nik Collection y el plugin."},
         {"err_prepare_tiff", "Error al preparar el TIFF para Nik:\n{0}"},
         {"err_tiff_locked", "No se puede escribir el TIFF:\n{0}\n\nOtro programa está usando el archivo.\nCierre DxO PhotoLab (o el programa que tenga abierta la imagen) y vuelva a intentarlo."},
         {"err_folder_not_writable", "No se puede escribir en esta carpeta:\n{0}\n\nLa carpeta es de solo lectura, o Windows no permite que Ombrant escriba en ella.\nExporte la imagen a una carpeta en la que pueda escribir, o permita que Ombrant escriba en esta, y vuelva a intentarlo."},
         {"err_data_folder_not_writable", "No se puede escribir en la carpeta de datos de Ombrant:\n{0}\n\nLa carpeta es de solo lectura, o Windows no permite que Ombrant escriba en ella.\nPermita que su cuenta escriba en esta carpeta (Propiedades, pestaña Seguridad) y vuelva a intentarlo."},
         {"err_tiff_busy", "Esta imagen ya se está editando en otra sesión de Ombrant:\n{0}\n\nTermine la edición en el plugin abierto y vuelva a intentarlo."},
         {"err_tiff_compression", "No se puede preparar este TIFF para una nueva edición: su compresión no es compatible.\n{0}\n\nVuelva a exportar la imagen desde DxO PhotoLab como TIFF con compresión LZW, ZIP o sin compresión y vuelva a intentarlo."},
         {"err_name_too_long", "El nombre de este TIFF es demasiado largo para los archivos que Ombrant guarda a su lado mientras trabaja:\n{0}\n\nDé a la imagen un nombre más corto y vuelva a intentarlo."},
         {"err_tiff_lock", "Ombrant no puede marcar esta imagen como en edición:\n{0}\n\nCompruebe que se puede escribir en la carpeta de la imagen y vuelva a intentarlo."},
         {"err_mtime_read", "Error al leer la fecha de modificación del TIFF:\n{0}"},
         {"err_launch_nik", "Error al iniciar Nik:\n{0}"},
         {"err_mtime_reread", "Error al volver a leer la fecha de modificación del TIFF:\n{0}"},
         {"err_read_after", "Error al leer el TIFF después de la edición:\n{0}"},
         {"err_missing_tag", "Nik guardó el TIFF, pero falta la etiqueta DxO 65006."},
         {"err_write_sidecar", "Error al escribir el archivo sidecar:\n{0}"},
         {"err_jpeg", "Error en la conversión a JPEG:\n{0}"},
         {"err_delete_locked", "El JPEG y el JSON se crearon correctamente, pero el TIFF\nno se pudo eliminar porque otro programa lo está usando\n(p. ej., ACDSee al indexarlo, o DxO PhotoLab):\n{0}\n\nPuede eliminar el TIFF manualmente."},
         {"err_delete_tiff", "JPEG y JSON creados, pero no se pudo eliminar el TIFF:\n{0}"},
         {"err_flush_result", "No se pudieron escribir en el disco el JPEG y el JSON:\n{0}\n\nSe conserva el TIFF."},
         {"err_restore_original", "No se pudo devolver el TIFF original a su sitio.\nSe conserva, intacto, en:\n{0}"},
         {"err_unexpected", "Error inesperado:\n{0}"},
     }},
};
// clang-format on

namespace {

const MessageTable* table_for(std::string_view code) {
    const auto found = TRANSLATIONS.find(code);
    return found == TRANSLATIONS.end() ? nullptr : &found->second;
}

std::string lookup(std::string_view code, std::string_view key) {
    const MessageTable* english = table_for(DEFAULT_LANG);
    const MessageTable* current = table_for(code);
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
    return lookup(Settings.LANG, key);
}

std::string t_values(std::string_view key, const std::vector<std::string>& values) {
    return fill_placeholders(lookup(Settings.LANG, key), values);
}

std::string t_in(std::string_view code, std::string_view key) {
    return lookup(code, key);
}

} // namespace ombrant
