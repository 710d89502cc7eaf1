#include "helppage.h"

namespace vfp {

namespace {

// Written the way the help viewer reads it: an anchor stands directly before
// its heading and is never closed, and a label that starts with " - " shows
// indented under the entry before it. A contents anchor starts a new line,
// so the link target "changelog" follows it rather than precedes it: both
// then name the heading's own line.
constexpr char kHelpPage[] = R"html(<body>
<a name="Contents:Top"><h1 align=center>Veltor's File Patcher</h1>
<p align=center>Made by the Veltor's File Patcher project &copy; 2026. Free to use and to pass on.</p>
<p>See also the <a href="#changelog">Change log</a> at the end of this page.</p>

<a name="Contents:Overview"><h3>Overview:</h3>
<p>This software can do two different things:</p>
<ol>
<li><i>Search and replace on any kind of file.</i><br />
A replacement of the same length as the text it replaces keeps the file's size; a replacement of any other length makes the file larger or smaller.</li>
<li><i>Create and apply a patch file which can turn one file into another.</i><br />
Instead of passing on a large new file, you can pass on a small patch that turns the old file into the new one.</li>
</ol>
<p>A backup copy is kept of the file being changed.</p>
<p>Patches can also be applied without a window by <b>velpatch</b>, the terminal program that comes with this one. It needs no desktop, so it can be passed on together with your patch files to whoever has to apply them, and it makes the same checks and the same backup. For example:</p>
<pre>velpatch apply "oldfile.dll" "patchdll.patch"</pre>

<a name="Contents:Usage"><h3>Usage:</h3>

<a name="Contents: - Find and replace"><h4>Find and Replace on any file</h4>
<p>Enter the full path of the file to change, or choose it with "Browse". Each change keeps a backup of the file without limit: the backup takes the file's name followed by "_patchbakup_####", where #### is the first free number. Making a backup of your own before you start is still a good idea.</p>
<p><b>Options</b></p>
<p><i>Don't patch if file contains replacement string</i>: the file is left alone when it already holds the replacement, which protects a file that was patched before from being patched twice.</p>
<p><i>Hexadecimal strings</i>: the search and the replacement are given as hexadecimal bytes, two digits a byte; "74657374" is the string "test". Tick the "Hex bytes" box beside the string to use it.</p>
<p><i>Replace all</i>: every occurrence is replaced; otherwise only the first one.</p>
<p><i>Case sensitive</i>: when it is not ticked, a search for "aa" also finds "AA" and "Aa".</p>
<p><i>Warn if file size will be changed</i>: asks before going on when the search and the replacement differ in length, which changes the file's size.</p>

<a name="Contents: - Create and test a patch file"><h4>Create and Test a patch file</h4>
<p>The differences between two files are stored in a patch file that turns the first file into the second. Normally the first file is the older one and the second the newer one. Every new patch file is tested at once by applying it to the first file, to prove that it reproduces the second file exactly.</p>

<a name="Contents: - Apply a patch file"><h4>Apply a patch file</h4>
<p></p>
<p></p>
<p>A patch file holds the size and hash of itself, of the file it applies to and of the file it produces. With them the program checks that the patch itself is intact, that the file to patch is exactly the right file, and that the file produced is exactly the one it should be. Only then does the new file take the old file's place.</p>

<a name="Contents: - Command line parameters"><h4>Command Line Parameters</h4>
<p>The options can be set and a file patched from the command line: the parameters fill the window's fields and options, and the work starts when you press the main button.</p>
<p>velfilepatcher [-searchhex] [-replacehex] [-nopatch] [-replaceall] [-casesensitive] [-silent] [-search string_to_find] [-replacewith string_to_replace_with] [-create] [-patch] [-patchfile] [-newfile name_of_modified_file] -file "file_name_to_patch" </p>
<p>To replace every "one" by "two" in "testfile.txt":</p>
<pre>velfilepatcher -replaceall -file "testfile.txt" -search "one" -replacewith "two"</pre>
<p>The same with the search and the replacement in hexadecimal:</p>
<pre>velfilepatcher -replaceall -searchhex -replacehex -file "testfile.txt" -search "B64F" -replacewith "B54F"</pre>
<p>The "-silent" parameter suppresses all warnings and verification messages.</p>
<p>To create a patch for "oldfile.dll" from "newfile.dll" (the patch file gets a default name in the folder of the old file):</p>
<pre>velfilepatcher -create -file "oldfile.dll" -newfile "newfile.dll"</pre>
<p>The same with the patch file named "patchdll.patch":</p>
<pre>velfilepatcher -create -file "oldfile.dll" -newfile "newfile.dll" -patchfile "patchdll.patch"</pre>
<p>To apply "patchdll.patch" to "oldfile.dll":</p>
<pre>velfilepatcher -patch -file "oldfile.dll" -patchfile "patchdll.patch"</pre>

<a name="Contents:Disclaimer"><h3>Disclaimer</h3>
<p>Patching can damage a file beyond repair, and without a backup the file may be lost. No responsibility is accepted for any loss or damage; you use this software at your own risk.</p>

<a name="Contents:Contact"><h3>Contact</h3>
<p><a href="mailto:patcher@example.org">patcher@example.org</a></p>
<p><a href="https://www.example.org/velfilepatcher/">Software page</a></p>

<a name="Contents:Change log"><a name="changelog"><h3>Change log</h3>
<ul>
<li> v1.1: <br>- Newly released. <br></li>
</ul>
<body>)html";

}  // namespace

QString ProgramHelpPage() { return QString::fromUtf8(kHelpPage); }

}  // namespace vfp
