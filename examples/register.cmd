@echo off
rem Registers the objects of objects.txt, beside this file, with the OPC
rem server of the current user in one call, for the installation this folder
rem holds: its record, objects.record, stays here until "register.cmd /undo"
rem takes back what the installation added (an object listed before stays,
rem and so does one another installation still asks for) and deletes it.
rem Exit status: 0 done, 2 a wrong command line or objects file, 3 no
rem server, 4 the list is in use (try again later), 5 the list or the record
rem could not be read or written. The reason is in the log.
rem objects.txt is UTF-8 text, one object a line: its title, a tab, its key.
rem The titles are there, not here: cmd reads a batch file in the console's
rem OEM code page, which lacks characters such as guillemets.
setlocal
set "RECORD=%~dp0objects.record"
set "LOG=%TEMP%\register-opclist.log"
if /i "%~1"=="/undo" (
    "%~dp0opclist.exe" --undo "%RECORD%" --log "%LOG%"
) else (
    "%~dp0opclist.exe" --add-all "%~dp0objects.txt" --record "%RECORD%" --log "%LOG%"
)
if errorlevel 5 (
    echo The object list or the record could not be read or written.
    echo The reason is in "%LOG%".
    exit /b 5
)
if errorlevel 4 (
    echo The object list is in use by another program: try again later.
    exit /b 4
)
if errorlevel 3 (
    echo The OPC server is not installed for this user.
    exit /b 3
)
if errorlevel 1 (
    echo The command line or objects.txt is wrong: the reason is in "%LOG%".
    exit /b 2
)
rem A program that crashed ends below 0, which no test above catches.
if %errorlevel% neq 0 (
    echo opclist.exe ended with %errorlevel%: the objects are not registered.
    exit /b 5
)
echo Done.
