#!/usr/bin/env python3
"""Builds an .msi from a WiX source with wixl, then puts in what wixl leaves out.

  python3 build-msi.py SOURCE.wxs -o OUT.msi [-D NAME=VALUE]... [--codepage 1251]

wixl fails on non-ASCII text in a custom action's command and stores a
non-ASCII launch condition message empty; it drops the rollback flag, so that a
rollback action would run at once, as an immediate one; it cannot build an
action that runs a program from the Binary table (BinaryKey with ExeCommand);
and it knows no RemoveFile element. So the source is first preprocessed by
wixl (its defines and includes, such as opclist.wxi, put in); then the
commands and messages go to wixl as ASCII stand-ins, and such an action as one
that runs the program a property names, and the RemoveFile elements not at
all; afterwards the database's code page is set (msibuild's _ForceCodepage)
and the real texts, types and sources, and the RemoveFile rows, are written
with SQL, which stores the texts in that code page. Last, the result is read back with msiinfo: the texts, the types,
the files to remove, and that every deferred or rollback action lies inside the
installation script, between InstallInitialize and InstallFinalize.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

WIX = "http://schemas.microsoft.com/wix/2006/wi"
IN_SCRIPT = 0x400  # deferred, rollback or commit
ROLLBACK = 0x100
SOURCE_KIND = 0x3F  # the program and where it comes from
BINARY_EXE = 2  # a program in the Binary table
PROPERTY_EXE = 50  # the program a property names
INSTALL_MODES = {"install": 1, "uninstall": 2, "both": 3}


def fail(message):
    sys.exit("build-msi.py: " + message)


def run(*command):
    result = subprocess.run(command, capture_output=True)
    if result.returncode != 0:
        fail("%s failed:\n%s" % (" ".join(command), result.stderr.decode(errors="replace")))
    return result.stdout


def table(msi, name):
    """The rows of table NAME as dictionaries, read with msiinfo."""
    text = run("msiinfo", "export", msi, name).decode("utf-8")
    lines = text.replace("\r\n", "\n").split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def sql_string(text):
    # The installer's SQL has no escape for a quote inside a string.
    if "'" in text:
        fail("a text for SQL holds a single quote: " + text)
    return "'" + text + "'"


def main():
    parser = argparse.ArgumentParser(description="Builds an .msi with wixl and puts in non-ASCII texts.")
    parser.add_argument("source")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("-D", "--define", action="append", default=[])
    parser.add_argument("--codepage", type=int, default=1251)
    args = parser.parse_args()
    encoding = "cp%d" % args.codepage

    # wixl finds files only by paths relative to the current folder.
    defines = []
    for define in args.define:
        name, _, value = define.partition("=")
        if os.path.isabs(value):
            define = name + "=" + os.path.relpath(value)
        defines += ["-D", define]
    # Includes are found beside the including file.
    expanded = run("wixl", "-E", *defines, args.source)

    ET.register_namespace("", WIX)
    tree = ET.ElementTree(ET.fromstring(expanded))
    commands, rollbacks, binaries, messages = {}, set(), {}, {}
    declared = set()
    for action in tree.iter("{%s}CustomAction" % WIX):
        name = action.get("Id")
        declared.add(name)
        if action.get("BinaryKey") is not None and action.get("ExeCommand") is not None:
            binaries[name] = action.get("BinaryKey")
            action.set("Property", action.attrib.pop("BinaryKey"))
        if action.get("Execute") == "rollback":
            rollbacks.add(name)
        command = action.get("ExeCommand")
        if command is not None and not command.isascii():
            command.encode(encoding)  # fails on a character the code page lacks
            commands[name] = command
            action.set("ExeCommand", "@" + name)
    # A RemoveFile of a component: its name as written (a long name alone,
    # no wildcards), removed from the folder a property names.
    removals = []
    for component in tree.iter("{%s}Component" % WIX):
        for removal in component.findall("{%s}RemoveFile" % WIX):
            if removal.get("Property") is None or removal.get("On") not in INSTALL_MODES:
                fail("RemoveFile %s needs Property and On (install, uninstall or both)" % removal.get("Id"))
            removals.append((removal.get("Id"), component.get("Id"), removal.get("Name"), removal.get("Property"),
                             INSTALL_MODES[removal.get("On")]))
            component.remove(removal)
    for number, condition in enumerate(tree.iter("{%s}Condition" % WIX)):
        message = condition.get("Message")
        if message is not None and not message.isascii():
            message.encode(encoding)
            messages[condition.text.strip()] = message
            condition.set("Message", "@condition%d" % number)

    with tempfile.TemporaryDirectory() as work:
        ascii_source = os.path.join(work, "source.wxs")
        tree.write(ascii_source, encoding="utf-8", xml_declaration=True)
        # Again with the defines: a define's value that names another
        # define is put in only now.
        run("wixl", *defines, "-o", args.output, ascii_source)

        codepage = os.path.join(work, "_ForceCodepage.idt")
        with open(codepage, "w", newline="\r\n") as idt:
            idt.write("\n\n%d\t_ForceCodepage\n" % args.codepage)
        run("msibuild", args.output, "-i", codepage)

    types = {row["Action"]: int(row["Type"]) for row in table(args.output, "CustomAction")}
    if declared - types.keys():
        fail("wixl left out the custom actions " + ", ".join(sorted(declared - types.keys())))
    for name, key in binaries.items():
        if types[name] & SOURCE_KIND != PROPERTY_EXE:
            fail("wixl built %s as type %d" % (name, types[name]))
        types[name] = types[name] & ~SOURCE_KIND | BINARY_EXE
    queries = []
    for name, key in binaries.items():
        queries.append("UPDATE CustomAction SET Source = %s WHERE Action = %s" % (sql_string(key), sql_string(name)))
    for name, command in commands.items():
        queries.append("UPDATE CustomAction SET Target = %s WHERE Action = %s" % (sql_string(command), sql_string(name)))
    for name in rollbacks:
        types[name] |= IN_SCRIPT | ROLLBACK
    for name in rollbacks | binaries.keys():
        queries.append("UPDATE CustomAction SET Type = %d WHERE Action = %s" % (types[name], sql_string(name)))
    for condition, message in messages.items():
        queries.append("UPDATE LaunchCondition SET Description = %s WHERE Condition = %s"
                       % (sql_string(message), sql_string(condition)))
    for key, component, name, folder, mode in removals:
        queries.append("INSERT INTO RemoveFile (FileKey, Component_, FileName, DirProperty, InstallMode) "
                       "VALUES (%s, %s, %s, %s, %d)"
                       % (sql_string(key), sql_string(component), sql_string(name), sql_string(folder), mode))
    for query in queries:
        run("msibuild", args.output, "-q", query)

    # Read it all back as the installer will.
    actions = {row["Action"]: row for row in table(args.output, "CustomAction")}
    forced = run("msiinfo", "export", args.output, "_ForceCodepage").decode()
    if "%d\t_ForceCodepage" % args.codepage not in forced:
        fail("the database's code page is not %d" % args.codepage)
    for name, command in commands.items():
        if actions[name]["Target"] != command:
            fail("the command of %s was not stored: %r" % (name, actions[name]["Target"]))
    conditions = {row["Condition"]: row["Description"] for row in table(args.output, "LaunchCondition")}
    for condition, message in messages.items():
        if conditions.get(condition) != message:
            fail("the message of the launch condition %s was not stored" % condition)
    for name in rollbacks:
        if int(actions[name]["Type"]) & (IN_SCRIPT | ROLLBACK) != IN_SCRIPT | ROLLBACK:
            fail("%s is not a rollback action" % name)
    for name, key in binaries.items():
        if int(actions[name]["Type"]) & SOURCE_KIND != BINARY_EXE or actions[name]["Source"] != key:
            fail("%s does not run the program %s of the Binary table" % (name, key))
    stored = {(row["FileKey"], row["Component_"], row["FileName"], row["DirProperty"], int(row["InstallMode"]))
              for row in table(args.output, "RemoveFile")}
    if not set(removals) <= stored:
        fail("the RemoveFile rows were not stored: " + ", ".join(r[0] for r in set(removals) - stored))
    sequence = {row["Action"]: int(row["Sequence"]) for row in table(args.output, "InstallExecuteSequence")}
    start, end = sequence["InstallInitialize"], sequence["InstallFinalize"]
    for name, row in actions.items():
        if int(row["Type"]) & IN_SCRIPT and name in sequence and not start < sequence[name] < end:
            fail("%s is at %d, outside the installation script (%d to %d)" % (name, sequence[name], start, end))


if __name__ == "__main__":
    main()
