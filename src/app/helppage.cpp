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
<p>Fill in "Original File" (the old file) and "New file" (the changed one). "Patch file" may stay empty: the patch then gets the name "generatedpatchfile.patch" in the original's folder, or the next free numbered name ("generatedpatchfile0001.patch" ...) when that one is taken, so no file is ever overwritten without asking. The message at the end, the last line of the event log and the "Patch file" box name the file written.</p>
<p><i>Two folders</i>: put a folder in "Original File" and one in "New file" (a folder and a file together are refused) to make one patch for the whole folder: changed, added, removed and renamed files, symbolic links (kept as links), the executable bit and empty folders. Without a name the patch goes beside the new folder. The event log lists each entry the patch changes, and the patch is tested against the original folder at once.</p>
<p><i>Compatible patch (format 1, larger)</i>: new patches are written in format 2, which is much smaller for program files because it can copy from anywhere in the old file and compresses what it stores. Tick this box only for someone whose older version of this program reads format 1 alone; such a patch is often many times larger.</p>

<a name="Contents: - Apply a patch file"><h4>Apply a patch file</h4>
<p>Fill in "File to patch" (the file to change; it must be exactly the file the patch was made from) and "Patch file" (the patch you were given), then press "Patch". The new file is written beside the old one and checked; only then does it take the old file's name, and the old file is kept under a numbered backup name ("NAME_patchbakup_0000", ...), which the closing message names.</p>
<p>A patch file that was already applied is recognised: the file is then left as it is.</p>
<p><i>A folder</i>: a patch made from two folders is applied to a folder: put the folder in "File to patch". Every file the patch reads, replaces or removes is checked before anything is written; the new files are built inside the folder and then put in place all together, or not at all. The event log lists each entry; the replaced and removed files are kept in "FOLDER_patchbakup_0000" beside the folder, which the closing message names. Files the patch does not name are left alone. "Stop" leaves the folder as it was at any point until the last file is in place, and a run cut off (a crash, a power cut) is finished or rolled back by the next run of the same patch on the folder.</p>
<p>A patch file holds the size and hash of itself, of the file it applies to and of the file it produces. With them the program checks that the patch itself is intact, that the file to patch is exactly the right file, and that the file produced is exactly the one it should be. Only then does the new file take the old file's place.</p>

<a name="Contents: - Working with the window"><h4>Working with the window</h4>
<p><i>Drag and drop</i>: drop a file (or a folder, on the boxes that take one) on a box to put its name there, or drop one or two files or folders anywhere on the window to fill the file boxes of the visible tab in order.</p>
<p><i>Files or folders</i>: "Browse" beside a box that takes a folder ("Original File", "New file", "File to patch") offers "File..." or "Folder...".</p>
<p><i>Remembered entries</i>: each box remembers its last ten entries; the arrow at the end of the box (or Alt+Down) offers them, and typing offers those that begin with what you typed. Each "Browse" button opens in the folder it last chose. The check boxes, the tab, and the place and size of this window and of the help window are remembered too. Whatever the command line gives wins over what was remembered.</p>
<p><i>Keys</i>: Enter in a box starts the main button's action; Alt with the underlined letter of a label goes to its box; F1 opens this help. In the event log, Ctrl+F searches and F3 finds the next match. In this help window, the arrow and page keys scroll the page wherever the focus is, Alt+Left and Alt+Right (or the mouse's back and forward buttons) go back and forward, and Ctrl+F searches.</p>
<p><i>Stop</i>: while an operation runs, the main button reads "Stop" (Esc does the same; so does closing the window, after asking). The operation stops at its next safe point: "Stopped. The file was not changed." or "Stopped. No patch file was written."; whatever it had created is removed.</p>
<p><i>Look</i>: the window follows the desktop's style and colours, dark ones included, and so does this help window. Qt's own options (-style, -reverse, ...) work as for any Qt program.</p>

<a name="Contents: - Patch formats and velpatch"><h4>Patch formats and velpatch</h4>
<p>A patch file begins with a signature that tells its format. <i>Format 2</i> (the default) copies from any place in the old file, stores small byte-wise differences for code whose addresses shifted, and compresses what it stores. <i>Format 1</i> copies the old file only in order and stores everything else as it is; it is kept for older versions of this program. Both record the sizes and MD5 hashes of the old file, the new file and the patch itself, and every one is checked before the new file takes the old file's place. Applying reads either format.</p>
<p><b>velpatch</b> does the same without a window, for terminals and scripts. Its commands:</p>
<p><i>velpatch create ORIGINAL NEW [PATCH]</i>: creates a patch and tests it at once ("--format 1" for a compatible patch).</p>
<p><i>velpatch apply FILE PATCH</i>: checks and applies a patch, keeping a numbered backup.</p>
<p><i>velpatch replace FILE SEARCH REPLACEMENT</i>: find and replace, as on the first tab.</p>
<p><i>velpatch info PATCH</i>: shows and checks what a patch file holds.</p>
<p><i>velpatch selftest</i>: creates and tests a patch between random files.</p>
<p>"velpatch --help" lists every option, and "velpatch COMMAND --help" describes one command.</p>

<a name="Contents: - Command line parameters"><h4>Command Line Parameters</h4>
<p>The options can be set and a file patched from the command line: the parameters fill the window's fields and options, and the work starts when you press the main button. One exception: with "-patch" (and without "-silent") the program asks "Are you sure you want to modify the file?" (for a folder, "Are you sure you want to modify the folder?") as it opens, and Yes applies the patch at once, as if you had pressed "Patch"; No leaves the filled window waiting for you. With "-silent" nothing is asked and nothing starts by itself.</p>
<p>velfilepatcher [-searchhex] [-replacehex] [-nopatch] [-replaceall] [-casesensitive] [-silent] [-search string_to_find] [-replacewith string_to_replace_with] [-create] [-format1] [-patch] [-patchfile] [-newfile name_of_modified_file] -file "file_name_to_patch" </p>
<p>A single file name alone ("velfilepatcher FILE", as a file manager opens a file) opens the "Patch a file" tab with FILE as the patch file when it is a patch file, and the "Find and Replace" tab with FILE otherwise. "velfilepatcher --help" lists the parameters.</p>
<p>To replace every "one" by "two" in "testfile.txt":</p>
<pre>velfilepatcher -replaceall -file "testfile.txt" -search "one" -replacewith "two"</pre>
<p>The same with the search and the replacement in hexadecimal:</p>
<pre>velfilepatcher -replaceall -searchhex -replacehex -file "testfile.txt" -search "B64F" -replacewith "B54F"</pre>
<p>The "-silent" parameter suppresses all warnings and verification messages.</p>
<p>To create a patch for "oldfile.dll" from "newfile.dll" (the patch file gets a default name in the folder of the old file):</p>
<pre>velfilepatcher -create -file "oldfile.dll" -newfile "newfile.dll"</pre>
<p>The same with the patch file named "patchdll.patch":</p>
<pre>velfilepatcher -create -file "oldfile.dll" -newfile "newfile.dll" -patchfile "patchdll.patch"</pre>
<p>The same as a compatible (format 1) patch:</p>
<pre>velfilepatcher -create -format1 -file "oldfile.dll" -newfile "newfile.dll"</pre>
<p>To apply "patchdll.patch" to "oldfile.dll":</p>
<pre>velfilepatcher -patch -file "oldfile.dll" -patchfile "patchdll.patch"</pre>

<a name="Contents:Disclaimer"><h3>Disclaimer</h3>
<p>Patching can damage a file beyond repair, and without a backup the file may be lost. No responsibility is accepted for any loss or damage; you use this software at your own risk.</p>

<a name="Contents:Contact"><h3>Contact</h3>
<p><a href="mailto:patcher@example.org">patcher@example.org</a></p>
<p><a href="https://www.example.org/velfilepatcher/">Software page</a></p>

<a name="Contents:Change log"><a name="changelog"><h3>Change log</h3>
<ul>
<li> v1.32: <br>- Patch format 2, much smaller, is the default; format 1 stays one tick away. <br>- Stop button (and Esc) for long operations. <br>- Boxes, folders, options and window places are remembered; the window can be resized. <br>- Messages never open behind the help window; every window fits the screen. <br>- A patch file opens from the file manager; the patch's name is shown when it is made. <br>- velpatch, the terminal program, with create, apply, replace, info and selftest. <br>- Folder patches: one patch for a whole folder, applied all or nothing, from the window and from velpatch. <br></li>
<li> v1.1: <br>- Newly released. <br></li>
</ul>
<body>)html";

}  // namespace

// QString::fromUtf8 with a bare char pointer reads up to the literal's terminating null, so the
// whole page, from the opening body tag to the last one, becomes the returned string, with any
// non-ASCII bytes decoded as UTF-8.
QString ProgramHelpPage() { return QString::fromUtf8(kHelpPage); }

}  // namespace vfp
