; The installer's own texts, in the languages Ombrant speaks; the installer shows the one
; of the system's language (English elsewhere). UTF-8.
LoadLanguageFile "${NSISDIR}\Contrib\Language files\English.nlf"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\Italian.nlf"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\French.nlf"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\German.nlf"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\Spanish.nlf"

LangString OmbrantRunning ${LANG_ENGLISH} "Ombrant is running: an edit is still open in a Nik Collection plug-in, so ombrant.exe cannot be replaced.$\r$\n$\r$\nFinish the edit and close the plug-in, then choose Retry. Cancel stops the installation and leaves the installed Ombrant as it is."
LangString OmbrantRunning ${LANG_ITALIAN} "Ombrant è in esecuzione: una modifica è ancora aperta in un plug-in della Nik Collection, quindi ombrant.exe non può essere sostituito.$\r$\n$\r$\nConcludi la modifica e chiudi il plug-in, poi scegli Riprova. Annulla interrompe l'installazione e lascia l'Ombrant installato com'è."
LangString OmbrantRunning ${LANG_FRENCH} "Ombrant est en cours d'exécution : une retouche est encore ouverte dans un module de la Nik Collection, ombrant.exe ne peut donc pas être remplacé.$\r$\n$\r$\nTerminez la retouche et fermez le module, puis choisissez Réessayer. Annuler arrête l'installation et laisse l'Ombrant installé tel quel."
LangString OmbrantRunning ${LANG_GERMAN} "Ombrant läuft: In einem Plug-in der Nik Collection ist noch eine Bearbeitung offen, daher kann ombrant.exe nicht ersetzt werden.$\r$\n$\r$\nSchließen Sie die Bearbeitung ab und beenden Sie das Plug-in, dann wählen Sie Wiederholen. Abbrechen beendet die Installation und lässt das installierte Ombrant unverändert."
LangString OmbrantRunning ${LANG_SPANISH} "Ombrant se está ejecutando: hay una edición abierta en un plugin de Nik Collection, por lo que ombrant.exe no se puede reemplazar.$\r$\n$\r$\nTermine la edición y cierre el plugin, y luego elija Reintentar. Cancelar detiene la instalación y deja el Ombrant instalado como está."
