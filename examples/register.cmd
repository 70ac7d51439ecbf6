@echo off
rem Registers a pump with the OPC server of the current user and checks it.
rem Saved in code page 866: cmd reads a batch file in the console's OEM code
rem page.
"%~dp0opcreg.exe" "Насос №1" PUMP-1 a
"%~dp0opclist.exe" --has PUMP-1
if errorlevel 2 (
    echo The OPC server is not installed, or its list cannot be read.
    exit /b 2
)
if errorlevel 1 (
    echo PUMP-1 is not registered.
    exit /b 1
)
echo PUMP-1 is registered.
