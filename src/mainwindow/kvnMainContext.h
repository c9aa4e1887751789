#pragma once

class QStackedWidget;
class TfmMain;
class TkvnCombinedView;
class TMainEvents;
class TMainFrame;
class TResultTableView;

// The result views: the stack that shows one of them (or the empty page), the table and the group
// view.
struct TMainResultViews
{
    QStackedWidget& stack;
    TResultTableView& table;
    TkvnCombinedView& groups;
};

// What a part of the main window is given to reach the others: the window, its frame, the result
// views and the events. It holds references only; the window owns all of them and outlives its
// parts.
struct TMainContext
{
    TfmMain& window;
    TMainFrame& frame;
    TMainResultViews views;
    TMainEvents& events;
};
