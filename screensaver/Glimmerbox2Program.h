#pragma once
// The screensaver program's run: its command line, the running-instance
// mark, the application object, the framework's Create and Run.
//
// Besides the screensaver's own forms (platform/screen/SaverCommandLine.h)
// the Linux forms take: a snapshot or other file to run, --machine NAME (the
// model to start, as glimcli names them), and for --headless runs --output
// DIR (where frame_NNNNN.png and sound.wav go), --keys FILE (a key script)
// and --size WxH (the picture size; 600x400 by default); --seed N (the seed
// of the random generator: a repeatable shuffle of the script packages) and
// --font auto|builtin (the built-in bitmap font draws the same pixels
// everywhere). Without a file or a machine the script packages of the
// Scripts folder choose what runs. --headless alone is a headless run, as
// with --test; it goes with no other mode. The options of a run, given with
// no mode that runs (or with --config), and the headless ones given without
// --headless, are command-line errors, as are letter forms mixed with the
// Linux forms, two modes, and a file given alone (a first word that names a
// file or ends in an extension the saver runs, with no letter form on the
// line): nothing given is left unread.
#include <iosfwd>
#include <span>
#include <string>

// 0 after a normal run; 1 when the program to run could not be started, no
// script package could be started or the headless output could not be
// written; 2 for a command-line error.
int RunGlimmerbox2(std::span<const std::string> args, std::ostream& out, std::ostream& err);
