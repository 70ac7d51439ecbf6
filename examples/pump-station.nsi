; A pump station's installer: registers its objects with the OPC server of the
; current user through opclist.exe's console form; its uninstaller removes them
; again, and itself with its folder. Saved as UTF-8 with a byte-order mark, for
; the Russian titles.
;
;   makensis -DPROGRAMS=<folder holding opcreg.exe and opclist.exe> pump-station.nsi
;
; opclist.exe --add, not opcreg.exe: it shows no window (started through
; nsExec, not even a console), its exit status tells the outcome and its
; cause, and it records what it added, so that an installation that stops
; half-way takes back exactly that and nothing listed before it. The
; installer's details show each object instead of opcreg.exe's window.
;
; A silent installation (/S) shows nothing of its own: every step is also
; written to %TEMP%\pump-station.log, and what opclist.exe did, or why it
; failed, to %TEMP%\pump-station-opclist.log.

Unicode true
Target amd64-unicode
!include LogicLib.nsh

!ifndef PROGRAMS
  !define PROGRAMS "."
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
Var Status
Var Output

!macro Log TEXT
  DetailPrint "${TEXT}"
  FileWriteUTF16LE $Log "${TEXT}$\r$\n"
!macroend

!macro OpenLog
  FileOpen $Log "$TEMP\pump-station.log" a
  FileSeek $Log 0 END
  FileWriteUTF16LE /BOM $Log ""
!macroend

; Runs opclist.exe (PROGRAM) with ARGUMENTS, hidden, appending to its log.
; $Status := its exit status: 0 done; 1 no (--has: not listed); 2 a wrong
; command line; 3 the server is not installed; 4 the list is in use by
; another program, try again later; 5 another failure to read or write.
; What it printed goes to the installer's log (nsExec reads it in the ANSI
; code page: Russian text is told right only in its own log).
!macro OpcList PROGRAM ARGUMENTS
  nsExec::ExecToStack '"${PROGRAM}" ${ARGUMENTS} --log "$TEMP\pump-station-opclist.log"'
  Pop $Status
  Pop $Output
  ${If} $Output != ""
    !insertmacro Log "opclist.exe: $Output"
  ${EndIf}
!macroend

; Each object's add records what it added in a file of its own; a missing
; record means nothing was added.
!define RECORD "$TEMP\pump-station"

; Tells the user why the installation stops, by opclist.exe's status.
Function Refuse
  ${If} $Status == 3
    MessageBox MB_ICONSTOP "Сначала установите OPC-сервер." /SD IDOK
  ${ElseIf} $Status == 4
    MessageBox MB_ICONEXCLAMATION "Список объектов OPC-сервера занят другой программой. Повторите установку позже." /SD IDOK
  ${Else}
    MessageBox MB_ICONSTOP "Объекты не зарегистрированы на OPC-сервере. Причина записана в $TEMP\pump-station-opclist.log." /SD IDOK
  ${EndIf}
FunctionEnd

!macro Register TITLE KEY
  !insertmacro OpcList "$PLUGINSDIR\opclist.exe" '--add "${TITLE}" "${KEY}" --record "${RECORD}-${KEY}.record"'
  ${If} $Status == 0
    !insertmacro Log "registered: ${TITLE} | ${KEY}"
  ${Else}
    !insertmacro Log "not registered: ${TITLE} | ${KEY} (opclist.exe: status $Status)"
    Call TakeBack
    Call Refuse
    FileClose $Log
    Abort
  ${EndIf}
!macroend

; An installation that stops half-way: the objects it added go, then the
; programs it copied and the folder, if nothing else is in it. No uninstaller
; has been written yet.
Function TakeBack
  Push $Status
  ; Out of the folder first: a program started in it (as each opclist.exe
  ; is, from $OUTDIR) holds it, and the folder outlived the take-back.
  SetOutPath "$TEMP"
  !insertmacro OpcList "$PLUGINSDIR\opclist.exe" '--undo "${RECORD}-VALVE-IN.record"'
  ${If} $Status != 0
    !insertmacro Log "VALVE-IN may still be listed (opclist.exe --undo: status $Status)"
  ${EndIf}
  !insertmacro OpcList "$PLUGINSDIR\opclist.exe" '--undo "${RECORD}-PUMP-1.record"'
  ${If} $Status != 0
    !insertmacro Log "PUMP-1 may still be listed (opclist.exe --undo: status $Status)"
  ${EndIf}
  Delete "$INSTDIR\opcreg.exe"
  Delete "$INSTDIR\opclist.exe"
  RMDir "$INSTDIR"
  !insertmacro Log "installation taken back"
  Pop $Status
FunctionEnd

!macro Unregister TITLE KEY
  !insertmacro OpcList "$INSTDIR\opclist.exe" '--remove "${KEY}"'
  ${If} $Status == 0
    !insertmacro Log "removed: ${TITLE} | ${KEY}"
  ${ElseIf} $Status == 3
    !insertmacro Log "the OPC server is not installed for this user: ${KEY} not removed"
  ${Else}
    ; Nothing is deleted: the uninstaller stays for another try.
    !insertmacro Log "not removed: ${TITLE} | ${KEY} (opclist.exe: status $Status)"
    ${If} $Status == 4
      MessageBox MB_ICONEXCLAMATION "Список объектов OPC-сервера занят другой программой. Повторите удаление позже." /SD IDOK
    ${Else}
      MessageBox MB_ICONSTOP "Объект ${KEY} не удалён с OPC-сервера. Причина записана в $TEMP\pump-station-opclist.log." /SD IDOK
    ${EndIf}
    FileClose $Log
    Abort
  ${EndIf}
!macroend

Section
  !insertmacro OpenLog
  !insertmacro Log "installing into $INSTDIR"
  ; opclist.exe first runs from the installer's temporary folder: without a
  ; server nothing is copied, and the take-back works after the copies go.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\opclist.exe" "${PROGRAMS}\opclist.exe"
  !insertmacro OpcList "$PLUGINSDIR\opclist.exe" '--has "PUMP-1"'
  ${If} $Status != 0
  ${AndIf} $Status != 1
    ${If} $Status == 3
      !insertmacro Log "the OPC server is not installed for this user"
    ${Else}
      !insertmacro Log "the object list cannot be read (opclist.exe: status $Status)"
    ${EndIf}
    Call Refuse
    FileClose $Log
    Abort
  ${EndIf}
  ; A record left by an earlier run that could not take it back is no
  ; record of this one.
  Delete "${RECORD}-PUMP-1.record"
  Delete "${RECORD}-VALVE-IN.record"

  SetOutPath "$INSTDIR"
  File "${PROGRAMS}\opcreg.exe"
  File "${PROGRAMS}\opclist.exe"
  !insertmacro Register "Насос №1" "PUMP-1"
  !insertmacro Register "Задвижка «Вход»" "VALVE-IN"
  Delete "${RECORD}-PUMP-1.record"
  Delete "${RECORD}-VALVE-IN.record"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  !insertmacro Log "installed"
  FileClose $Log
SectionEnd

Section Uninstall
  !insertmacro OpenLog
  ; opclist.exe starts in $OUTDIR: not in the folder about to go.
  SetOutPath "$TEMP"
  !insertmacro Unregister "Насос №1" "PUMP-1"
  !insertmacro Unregister "Задвижка «Вход»" "VALVE-IN"
  Delete "$INSTDIR\opcreg.exe"
  Delete "$INSTDIR\opclist.exe"
  ; Started as users start it, the uninstaller runs from a copy in the
  ; temporary folder (which goes at the next restart) and removes itself and
  ; the folder here. Started with _?=$INSTDIR, to be waited for, it runs from
  ; here and cannot: its caller deletes both afterwards.
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  !insertmacro Log "uninstalled"
  FileClose $Log
SectionEnd
