; Registers the objects of one objects file with the OPC server of the
; current user through opclist.exe's console form, and takes them back. Copy
; it whole and !include it (after LogicLib.nsh) in a Unicode installer:
;
;   !insertmacro OpcListAddAll PROGRAM OBJECTS RECORD LOG
;       adds every object of OBJECTS in one call, for the installation that
;       RECORD names
;   !insertmacro OpcListUndo PROGRAM RECORD LOG
;   !insertmacro OpcListRollback PROGRAM RECORD LOG
;       takes back what that installation added, where no other installation
;       still asks for it; deletes RECORD when that works
;   !insertmacro OpcListRun PROGRAM ARGUMENTS LOG
;       any other call (--has KEY, say)
;
; PROGRAM is opclist.exe's path. OBJECTS holds UTF-8 text, one object a line:
; its title, a tab, its key. RECORD names the installation: keep it at a fixed
; place of the product (its folder) from installation to uninstallation. LOG
; is opclist.exe's log, UTF-8, appended to by every call.
;
; Each macro sets $OpcListStatus to opclist.exe's exit status: 0 done; 1 no
; (--has: not listed); 2 a wrong command line or objects file; 3 the server
; is not installed; 4 the list is in use by another program, try again
; later; 5 another failure to read or write ("error" where it could not be
; started). Each line the call wrote to LOG goes to the macro OpcListLine
; TEXT: DetailPrint unless the installer defines it before the !include.

!ifmacrondef OpcListLine
  !macro OpcListLine TEXT
    DetailPrint "${TEXT}"
  !macroend
!endif

Var OpcListStatus
Var OpcListFile
Var OpcListAt
Var OpcListByte
Var OpcListEnd
Var OpcListBuffer
Var OpcListLength
Var OpcListAddress
Var OpcListText

!macro OpcListRun PROGRAM ARGUMENTS LOG
  ; This call's lines start at the log's end as it is now.
  StrCpy $OpcListAt 0
  ClearErrors
  FileOpen $OpcListFile "${LOG}" r
  ${IfNot} ${Errors}
    FileSeek $OpcListFile 0 END $OpcListAt
    FileClose $OpcListFile
  ${EndIf}
  ; Hidden, and only its exit status taken: nsExec reads what a program
  ; prints in the ANSI code page and cuts it at NSIS's string length, while
  ; the log holds it whole, in UTF-8.
  nsExec::Exec '"${PROGRAM}" ${ARGUMENTS} --log "${LOG}"'
  Pop $OpcListStatus
  !insertmacro OpcListReadLog "${LOG}"
!macroend

; Hands each line of LOG from $OpcListAt on to OpcListLine, decoded from
; UTF-8; a line longer than 4095 bytes is cut there.
!macro OpcListReadLog LOG
  ClearErrors
  FileOpen $OpcListFile "${LOG}" r
  ${IfNot} ${Errors}
    FileSeek $OpcListFile $OpcListAt SET
    System::Alloc 4096
    Pop $OpcListBuffer
    StrCpy $OpcListLength 0
    StrCpy $OpcListEnd 0
    ${Do}
      ClearErrors
      FileReadByte $OpcListFile $OpcListByte
      ${If} ${Errors}
        ; The end also ends a last line without a line end.
        StrCpy $OpcListEnd 1
        StrCpy $OpcListByte 10
      ${EndIf}
      ${If} $OpcListByte = 10
        ${If} $OpcListLength > 0
          IntOp $OpcListAddress $OpcListBuffer + $OpcListLength
          System::Call "*$OpcListAddress(&i1 0)"
          System::Call "kernel32::MultiByteToWideChar(i 65001, i 0, p $OpcListBuffer, i -1, w .s, i ${NSIS_MAX_STRLEN})"
          Pop $OpcListText
          !insertmacro OpcListLine "$OpcListText"
        ${EndIf}
        StrCpy $OpcListLength 0
      ${ElseIf} $OpcListByte <> 13
      ${AndIf} $OpcListLength < 4095
        IntOp $OpcListAddress $OpcListBuffer + $OpcListLength
        System::Call "*$OpcListAddress(&i1 $OpcListByte)"
        IntOp $OpcListLength $OpcListLength + 1
      ${EndIf}
    ${LoopUntil} $OpcListEnd = 1
    System::Free $OpcListBuffer
    FileClose $OpcListFile
  ${EndIf}
!macroend

!macro OpcListAddAll PROGRAM OBJECTS RECORD LOG
  !insertmacro OpcListRun "${PROGRAM}" '--add-all "${OBJECTS}" --record "${RECORD}"' "${LOG}"
!macroend

!macro OpcListUndo PROGRAM RECORD LOG
  !insertmacro OpcListRun "${PROGRAM}" '--undo "${RECORD}"' "${LOG}"
!macroend

; A failed installation's take-back: the last add alone, so that a failed
; reinstallation keeps what the one before it asked for.
!macro OpcListRollback PROGRAM RECORD LOG
  !insertmacro OpcListRun "${PROGRAM}" '--rollback "${RECORD}"' "${LOG}"
!macroend
