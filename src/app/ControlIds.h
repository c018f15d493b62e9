// Control identifiers of the main window; the end-to-end tests find the controls by them.
#pragma once

namespace ControlId {
inline constexpr int kListBox2 = 1001;   // backups made in this run
inline constexpr int kGroupBox1 = 1002;  // frame around target path and counter
inline constexpr int kEdit1 = 1003;      // target path
inline constexpr int kEdit2 = 1004;      // counter
inline constexpr int kUpDown1 = 1005;    // spin control of the counter
inline constexpr int kGroupBox2 = 1006;  // frame around the notes
inline constexpr int kMemo1 = 1007;      // notes
inline constexpr int kMemo2 = 1008;      // help text
inline constexpr int kTooltip = 1009;    // hints of the pictures
// The system menu's item that applies a patch file; the system keeps the low four bits of a system
// command and the ids from 0xF000 up for its own.
inline constexpr int kApplyPatchItem = 0x0100;
}  // namespace ControlId

// The comparison window's controls. The close button has the id IDCANCEL, which Esc sends.
namespace CompareControlId {
inline constexpr int kMemo1 = 1101;      // summary and listed changes
inline constexpr int kButton1 = 1102;    // write into the notes
inline constexpr int kButton2 = 1103;    // copy every change
inline constexpr int kButton3 = 1104;    // export an x64dbg patch
inline constexpr int kButton4 = 1105;    // export an IDA DIF file
inline constexpr int kButton5 = 2;       // close (IDCANCEL)
inline constexpr int kListView1 = 1106;  // every change, a row each
}  // namespace CompareControlId

// The progress window's controls; its cancel button is IDCANCEL too.
namespace ProgressControlId {
inline constexpr int kLabel1 = 1201;        // megabytes read
inline constexpr int kProgressBar1 = 1202;  // the part read of both files
inline constexpr int kButton1 = 2;          // cancel (IDCANCEL)
}  // namespace ProgressControlId

// The apply window's controls; its close button is IDCANCEL, which Esc sends.
namespace ApplyControlId {
inline constexpr int kMemo1 = 1301;      // summary and the patch file's runs
inline constexpr int kButton1 = 1302;    // apply the applicable runs
inline constexpr int kButton2 = 1303;    // copy the text
inline constexpr int kButton3 = 2;       // close (IDCANCEL)
inline constexpr int kListView1 = 1304;  // the runs, a row each with its box
}  // namespace ApplyControlId

// The port window's controls; its close button is IDCANCEL, which Esc sends.
namespace PortControlId {
inline constexpr int kEdit1 = 1401;      // the original: the backup before the attempt
inline constexpr int kButton1 = 1402;    // browse for it
inline constexpr int kEdit2 = 1403;      // the modified file: the target after the attempt
inline constexpr int kButton2 = 1404;    // browse for it
inline constexpr int kEdit3 = 1405;      // the new version
inline constexpr int kButton3 = 1406;    // browse for it
inline constexpr int kButton4 = 1407;    // search again with the paths as they stand
inline constexpr int kMemo1 = 1408;      // the summary over the sites' list
inline constexpr int kButton5 = 1409;    // apply the sites found once
inline constexpr int kButton6 = 1410;    // copy every site's pattern
inline constexpr int kButton7 = 1411;    // export an x64dbg patch of the new version
inline constexpr int kButton8 = 2;       // close (IDCANCEL)
inline constexpr int kListView1 = 1412;  // the sites, a row each with its box
}  // namespace PortControlId

// The window that lists the places of a site with several matches, for one to be taken by hand.
namespace PlaceControlId {
inline constexpr int kMemo1 = 1501;      // the site's line and code line
inline constexpr int kListView1 = 1502;  // its places, a row each
inline constexpr int kButton1 = 1503;    // take the selected place
inline constexpr int kButton2 = 2;       // cancel (IDCANCEL)
}  // namespace PlaceControlId
