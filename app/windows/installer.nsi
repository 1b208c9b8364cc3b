; The Ombrant installer, built by scripts/package-windows with Debian's makensis:
;   makensis -DVERSION=1.0.1 -DSTAGE=<folder with ombrant.exe, help\, README.txt, exiftool.exe,
;            exiftool_files\, exiftool_LICENSE.txt> -DICON=<ombrant.ico> -DOUTFILE=<exe>
;            installer.nsi
; Installs into Program Files\Ombrant for every user, ExifTool for Windows beside the
; program, with a Start-menu entry that opens the settings window. The uninstaller
; removes exactly what was installed (ExifTool too); the user's data folder
; (%LOCALAPPDATA%\Ombrant) and anything else the user put beside the program stay.
; A 64-bit installer for a 64-bit program (it also runs where no 32-bit layer is).
Target amd64-unicode
SetCompressor /SOLID lzma

!include "FileFunc.nsh"

!define PRODUCT "Ombrant"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; The program's own icon, for the installer and the uninstaller too.
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ShowInstDetails nevershow
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey "LegalCopyright" "${PRODUCT} authors"

!include /CHARSET=UTF8 "installer-messages.nsh"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "Ombrant"
  SetOutPath "$INSTDIR"
  ; The program first: a running copy (an edit still open in its plug-in) cannot be
  ; replaced, and then nothing else is touched. The user finishes the edit and retries,
  ; or cancels; a silent install ends with exit code 2.
program:
  ClearErrors
  SetOverwrite try
  File "${STAGE}\ombrant.exe"
  SetOverwrite on
  IfErrors 0 program_done
  IfSilent program_refused
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(OmbrantRunning)" IDRETRY program
program_refused:
  SetErrorLevel 2
  Quit
program_done:
  File "${STAGE}\README.txt"
  File "${STAGE}\exiftool.exe"
  File "${STAGE}\exiftool_LICENSE.txt"
  File /r "${STAGE}\exiftool_files"
  SetOutPath "$INSTDIR\help"
  File "${STAGE}\help\Ombrant_Help.html"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; Started without an image, Ombrant opens its settings window.
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\ombrant.exe" "" "$INSTDIR\ombrant.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ombrant.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ; The size Apps & features shows, in KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\ombrant.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\exiftool.exe"
  Delete "$INSTDIR\exiftool_LICENSE.txt"
  RMDir /r "$INSTDIR\exiftool_files"
  Delete "$INSTDIR\help\Ombrant_Help.html"
  RMDir "$INSTDIR\help"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: what else the user put here is theirs.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
