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
}  // namespace ControlId
