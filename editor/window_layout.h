// How the editor window's controls follow the window's size. At the layout's
// size every control is exactly where the layout puts it. Smaller, the editor
// and the search box give up the room, the controls right of the editor keep
// their distance from the right edge, and the right-hand column, which ends
// where the editor does, gives way: first the gaps between its rows shrink,
// then its buttons grow shorter (never shorter than their glyphs need), and
// last the gaps shrink to a few pixels.
#pragma once

#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace kestrin::ui {

class TWindowLayout {
public:
    // Records where the layout puts each control of Window (its direct
    // children, at the window's present size, the layout's): Editor grows
    // with the window, SearchBox widens with it, StatusBar runs along the
    // bottom; the controls of the search row right of the search box follow
    // the right edge, and every other control is in the right-hand column.
    void Record(QWidget& Window, const QWidget& Editor, const QWidget& SearchBox, const QWidget& StatusBar,
                int SmallestWidth);

    // The client area the layout gives.
    QSize LayoutSize() const { return FLayoutSize; }
    // The smallest client area at which the controls still fit: the column
    // at its most compact.
    QSize SmallestSize() const { return FSmallestSize; }

    // Places the controls for a client area of Client (bounded by the
    // smallest and the layout's size).
    void Place(const QSize& Client) const;

private:
    enum class TAnchor { Stays, Grows, Widens, FollowsRight, InColumn, AlongTheBottom };
    struct TControl {
        QWidget* Control;
        QRect Layout;
        TAnchor Anchor;
        int Row;        // InColumn: the index of its row
        int MinHeight;  // InColumn: the height it may shrink to
    };
    // One row of the column, or the gap above it. Heights at the ends of the
    // stages, from the layout's (0) to the most compact (kStages).
    static constexpr int kStages = 3;
    struct TPiece {
        int Height[kStages + 1];
    };

    // The heights of the column's pieces (gap, row, gap, row, ...) for a
    // column of Height pixels, in whole pixels that add up to Height.
    std::vector<int> PieceHeights(int Height) const;

    std::vector<TControl> FControls;
    std::vector<TPiece> FPieces;  // the gap above row i is piece 2i, row i is piece 2i + 1
    std::vector<int> FRowTops;    // each row's top in the layout
    int FColumnTop = 0;
    QSize FLayoutSize;
    QSize FSmallestSize;
};

}  // namespace kestrin::ui
