#pragma once

// The width rules every screen and dialog shares: content sits in a centred
// column of one of these widths, with the same margin around it, and
// scrolls when the window is smaller. Tables and photo grids (the report,
// the viewer) are the exception: they use the whole window, since more
// width shows more of them.
namespace ContentWidth {

// Around a screen's content, on every side.
constexpr int kMargin = 24;
// Between cards, and between columns.
constexpr int kGap = 16;
// A form: the sign-in column and the column of a dialog.
constexpr int kForm = 400;
// A single card (the settings screen).
constexpr int kCard = 600;
// A list of cards that can be edited (the question list).
constexpr int kList = 900;
// The home screen's column of action cards.
constexpr int kColumn = 700;
// The home screen's data column beside it, in a wide window.
constexpr int kSide = 420;
// The narrowest the action column gets while the data column stands beside
// it; below that the data card moves under the actions.
constexpr int kColumnMinimum = 520;

} // namespace ContentWidth
