; A pump station's installer: registers its objects with the OPC server of the
; current user and checks that each one is listed; its uninstaller removes them
; again, and itself with its folder. Saved as UTF-8 with a byte-order mark, for
; the Russian titles.
;
;   makensis -DPROGRAMS=<folder holding opcreg.exe and opclist.exe> pump-station.nsi
;
; It registers with opcreg.exe, whose window shows each registration for about
; a second: for an installation the user watches. For unattended installations
; and many objects use opclist.exe's console form instead, as the MSI example
; (pump-station.wxs) does: it shows nothing and its exit status tells the
; outcome, so no --has is needed afterwards:
;   ExecWait '"$INSTDIR\opclist.exe" --add "${TITLE}" "${KEY}"' $R9
;   ; $R9: 0 listed now (added, or listed before), 2 not (the reason is on
;   ; its standard error)
;
; A silent installation (/S) shows nothing of its own: every step is also
; written to %TEMP%\pump-station.log.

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

!macro Log TEXT
  DetailPrint "${TEXT}"
  FileWriteUTF16LE $Log "${TEXT}$\r$\n"
!macroend

!macro OpenLog
  FileOpen $Log "$TEMP\pump-station.log" a
  FileSeek $Log 0 END
  FileWriteUTF16LE /BOM $Log ""
!macroend

; $R9 := opclist.exe's answer: 0 listed, 1 not listed, 2 no answer (the server
; is not installed or its list cannot be read).
!macro Has KEY
  ExecWait '"$INSTDIR\opclist.exe" --has "${KEY}"' $R9
!macroend

; opcreg.exe ends with exit status 0 whatever happened: ask the list.
!macro Register TITLE KEY
  ExecWait '"$INSTDIR\opcreg.exe" "${TITLE}" "${KEY}" a'
  !insertmacro Has "${KEY}"
  ${If} $R9 == 0
    !insertmacro Log "registered: ${TITLE} | ${KEY}"
  ${Else}
    !insertmacro Log "not registered: ${TITLE} | ${KEY} (opclist --has: $R9)"
    MessageBox MB_ICONSTOP "Объект ${KEY} не зарегистрирован на OPC-сервере." /SD IDOK
    FileClose $Log
    Abort
  ${EndIf}
!macroend

!macro Unregister TITLE KEY
  ExecWait '"$INSTDIR\opcreg.exe" "${TITLE}" "${KEY}" d'
  !insertmacro Has "${KEY}"
  ${If} $R9 == 1
    !insertmacro Log "removed: ${TITLE} | ${KEY}"
  ${Else}
    !insertmacro Log "not removed: ${TITLE} | ${KEY} (opclist --has: $R9)"
  ${EndIf}
!macroend

Section
  !insertmacro OpenLog
  !insertmacro Log "installing into $INSTDIR"
  SetOutPath "$INSTDIR"
  File "${PROGRAMS}\opcreg.exe"
  File "${PROGRAMS}\opclist.exe"

  ; Without a server opcreg.exe would only show its own message: stop first.
  !insertmacro Has "PUMP-1"
  ${If} $R9 == 2
    !insertmacro Log "the OPC server is not installed for this user (opclist --has: 2)"
    MessageBox MB_ICONSTOP "Сначала установите OPC-сервер." /SD IDOK
    Delete "$INSTDIR\opcreg.exe"
    Delete "$INSTDIR\opclist.exe"
    RMDir "$INSTDIR"
    FileClose $Log
    Abort
  ${EndIf}

  !insertmacro Register "Насос №1" "PUMP-1"
  !insertmacro Register "Задвижка «Вход»" "VALVE-IN"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  !insertmacro Log "installed"
  FileClose $Log
SectionEnd

Section Uninstall
  !insertmacro OpenLog
  !insertmacro Has "PUMP-1"
  ${If} $R9 == 2
    !insertmacro Log "the OPC server is not installed for this user: nothing to remove"
  ${Else}
    !insertmacro Unregister "Насос №1" "PUMP-1"
    !insertmacro Unregister "Задвижка «Вход»" "VALVE-IN"
  ${EndIf}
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
