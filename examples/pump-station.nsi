; A pump station's installer: installs opcreg.exe, opclist.exe and the
; station's objects file, and registers every object of that file with the
; OPC server of the current user in one call of opclist.exe's console form
; (opclist.nsh); its uninstaller takes back what the installation's record
; holds, and removes itself with its folder. Saved as UTF-8 with a byte-order
; mark, for the Russian texts.
;
;   makensis -DPROGRAMS=<folder holding opcreg.exe and opclist.exe> [-DOBJECTS=<objects file>] pump-station.nsi
;
; opclist.exe --add-all, not opcreg.exe: it shows no window (started through
; nsExec, not even a console), one call takes any number of objects, its exit
; status tells the outcome and its cause, and its record names this
; installation, so that taking it back (at uninstallation, or when the
; installation stops half-way) removes only what it added: an object listed
; before it stays, and so does one another installation still asks for.
;
; A silent installation (/S) shows nothing of its own: every step is also
; written to %TEMP%\pump-station.log, with the lines opclist.exe wrote to its
; own log, %TEMP%\pump-station-opclist.log.

Unicode true
Target amd64-unicode
!include LogicLib.nsh

!ifndef PROGRAMS
  !define PROGRAMS "."
!endif
!ifndef OBJECTS
  !define OBJECTS "objects.txt"
!endif
!ifndef OUTFILE
  !define OUTFILE "pump-station-setup.exe"
!endif

Name "Насосная станция"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Pump station"
; The server is registered for the current user: no elevation.
RequestExecutionLevel user
ShowInstDetails show
ShowUninstDetails show

Var Log
Var Reinstalling  ; 1 where an earlier installation is in the folder

!macro Log TEXT
  DetailPrint "${TEXT}"
  FileWriteUTF16LE $Log "${TEXT}$\r$\n"
!macroend

!macro OpenLog
  FileOpen $Log "$TEMP\pump-station.log" a
  FileSeek $Log 0 END
  FileWriteUTF16LE /BOM $Log ""
!macroend

; What opclist.exe logged goes to the installer's log too.
!macro OpcListLine TEXT
  !insertmacro Log "opclist.exe: ${TEXT}"
!macroend
!include "opclist.nsh"

; The record names this installation from installation to uninstallation.
!define RECORD "$INSTDIR\objects.record"
!define OPCLIST_LOG "$TEMP\pump-station-opclist.log"

; Tells the user why the installation stops, by opclist.exe's status.
Function Refuse
  ${If} $OpcListStatus == 3
    MessageBox MB_ICONSTOP "Сначала установите OPC-сервер." /SD IDOK
  ${ElseIf} $OpcListStatus == 4
    MessageBox MB_ICONEXCLAMATION "Список объектов OPC-сервера занят другой программой. Повторите установку позже." /SD IDOK
  ${Else}
    MessageBox MB_ICONSTOP "Объекты не зарегистрированы на OPC-сервере. Причина записана в $TEMP\pump-station-opclist.log." /SD IDOK
  ${EndIf}
FunctionEnd

; An installation that stops half-way: the objects its add asked for anew
; go, then, on a first installation, the files it copied and the folder, if
; nothing else is in it; a reinstallation leaves the one before it as it was.
Function TakeBack
  Push $OpcListStatus
  ; Out of the folder first: a program started in it (as each opclist.exe
  ; is, from $OUTDIR) holds it, and the folder outlived the take-back.
  SetOutPath "$TEMP"
  !insertmacro OpcListRollback "$PLUGINSDIR\opclist.exe" "${RECORD}" "${OPCLIST_LOG}"
  ${If} $OpcListStatus != 0
    !insertmacro Log "the objects may still be listed (opclist.exe --rollback: status $OpcListStatus)"
  ${EndIf}
  ${If} $Reinstalling == 1
    !insertmacro Log "reinstallation taken back"
    Pop $OpcListStatus
    Return
  ${EndIf}
  Delete "$INSTDIR\opcreg.exe"
  Delete "$INSTDIR\opclist.exe"
  Delete "$INSTDIR\objects.txt"
  RMDir "$INSTDIR"
  !insertmacro Log "installation taken back"
  Pop $OpcListStatus
FunctionEnd

Section
  !insertmacro OpenLog
  !insertmacro Log "installing into $INSTDIR"
  ; opclist.exe first runs from the installer's temporary folder: without a
  ; server nothing is copied, and the take-back works after the copies go.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\opclist.exe" "${PROGRAMS}\opclist.exe"
  !insertmacro OpcListRun "$PLUGINSDIR\opclist.exe" '--has "PUMP-1"' "${OPCLIST_LOG}"
  ${If} $OpcListStatus != 0
  ${AndIf} $OpcListStatus != 1
    ${If} $OpcListStatus == 3
      !insertmacro Log "the OPC server is not installed for this user"
    ${Else}
      !insertmacro Log "the object list cannot be read (opclist.exe: status $OpcListStatus)"
    ${EndIf}
    Call Refuse
    FileClose $Log
    Abort
  ${EndIf}

  StrCpy $Reinstalling 0
  ${If} ${FileExists} "${RECORD}"
  ${AndIfNot} ${FileExists} "${RECORD}\*.*"
    StrCpy $Reinstalling 1
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "${PROGRAMS}\opcreg.exe"
  File "${PROGRAMS}\opclist.exe"
  File "/oname=objects.txt" "${OBJECTS}"
  !insertmacro OpcListAddAll "$PLUGINSDIR\opclist.exe" "$INSTDIR\objects.txt" "${RECORD}" "${OPCLIST_LOG}"
  ${If} $OpcListStatus != 0
    !insertmacro Log "the objects are not registered (opclist.exe: status $OpcListStatus)"
    Call TakeBack
    Call Refuse
    FileClose $Log
    Abort
  ${EndIf}
  !insertmacro Log "the objects are registered"
  ; Without its uninstaller the installation could never take its objects
  ; back: it takes them back now.
  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    !insertmacro Log "the uninstaller cannot be written: $INSTDIR\uninstall.exe"
    Call TakeBack
    MessageBox MB_ICONSTOP "Не удалось записать программу удаления в $INSTDIR." /SD IDOK
    FileClose $Log
    Abort
  ${EndIf}
  !insertmacro Log "installed"
  FileClose $Log
SectionEnd

Section Uninstall
  !insertmacro OpenLog
  ; opclist.exe starts in $OUTDIR: not in the folder about to go.
  SetOutPath "$TEMP"
  !insertmacro OpcListUndo "$INSTDIR\opclist.exe" "${RECORD}" "${OPCLIST_LOG}"
  ${If} $OpcListStatus == 0
    !insertmacro Log "the objects are taken back"
  ${ElseIf} $OpcListStatus == 3
    ; Nothing to take back from; the record stays, for an undo once the
    ; server is back.
    !insertmacro Log "the OPC server is not installed for this user: ${RECORD} is kept"
  ${Else}
    ; Nothing is deleted: the uninstaller stays for another try.
    !insertmacro Log "the objects are not taken back (opclist.exe: status $OpcListStatus)"
    ${If} $OpcListStatus == 4
      MessageBox MB_ICONEXCLAMATION "Список объектов OPC-сервера занят другой программой. Повторите удаление позже." /SD IDOK
    ${Else}
      MessageBox MB_ICONSTOP "Объекты не удалены с OPC-сервера. Причина записана в $TEMP\pump-station-opclist.log." /SD IDOK
    ${EndIf}
    FileClose $Log
    Abort
  ${EndIf}
  Delete "$INSTDIR\opcreg.exe"
  Delete "$INSTDIR\opclist.exe"
  Delete "$INSTDIR\objects.txt"
  ; Started as users start it, the uninstaller runs from a copy in the
  ; temporary folder (which goes at the next restart) and removes itself and
  ; the folder here. Started with _?=$INSTDIR, to be waited for, it runs from
  ; here and cannot: its caller deletes both afterwards.
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  !insertmacro Log "uninstalled"
  FileClose $Log
SectionEnd
