@echo off
rem Registers a pump with the OPC server of the current user. Exit status: 0
rem registered (now or before), 3 no server, 4 the list is in use (try again
rem later), 5 the list could not be read or written (the reason is in the
rem log), 2 a wrong command line.
rem Saved in code page 866: cmd reads a batch file in the console's OEM code
rem page. A title with characters that code page lacks (guillemets, for one)
rem cannot be written here: put it in a UTF-8 objects file for
rem opclist.exe --add-all FILE.
"%~dp0opclist.exe" --add "Насос №1" PUMP-1 --log "%TEMP%\register-opclist.log"
if errorlevel 5 (
    echo PUMP-1 is not registered: the object list could not be read or written.
    echo The reason is in %TEMP%\register-opclist.log.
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
    echo PUMP-1 is not registered: the command line is wrong.
    exit /b 2
)
echo PUMP-1 is registered.
