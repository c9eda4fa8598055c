#include "editor/window_layout.h"

#include <QAbstractButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kestrin::ui {

namespace {

// The gaps between the column's rows shrink to this first, and only once the
// buttons are as short as they may be, to the last.
constexpr int kSmallGap = 10;
constexpr int kSmallestGap = 4;
// Room a button keeps above and below its glyph, and around its caption.
constexpr int kButtonMargin = 4;

// The height a column control may shrink to: a button with a glyph keeps the
// glyph and its caption whole; anything else keeps its height.
int MinimumHeight(const QWidget& Control, int Height) {
    const auto* button = qobject_cast<const QAbstractButton*>(&Control);
    if (button == nullptr || button->icon().isNull()) return Height;
    const int content = std::max(button->iconSize().height(), button->fontMetrics().height());
    return std::min(Height, content + 2 * kButtonMargin);
}

}  // namespace

void TWindowLayout::Record(QWidget& Window, const QWidget& Editor, const QWidget& SearchBox, const QWidget& StatusBar,
                           int SmallestWidth) {
    FLayoutSize = Window.size();
    FControls.clear();
    FPieces.clear();
    FRowTops.clear();
    const QRect editor = Editor.geometry();
    const QRect search = SearchBox.geometry();
    std::vector<std::size_t> column;
    for (QWidget* control : Window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control->isWindow()) continue;
        const QRect layout = control->geometry();
        TAnchor anchor = TAnchor::InColumn;
        if (control == &Editor) {
            anchor = TAnchor::Grows;
        } else if (control == &SearchBox) {
            anchor = TAnchor::Widens;
        } else if (control == &StatusBar) {
            anchor = TAnchor::AlongTheBottom;
        } else if (layout.top() < editor.top()) {  // the search row
            anchor = layout.left() > search.left() ? TAnchor::FollowsRight : TAnchor::Stays;
        }
        if (anchor == TAnchor::InColumn) column.push_back(FControls.size());
        FControls.push_back({control, layout, anchor, -1, MinimumHeight(*control, layout.height())});
    }

    // The column's rows, top down; controls whose heights overlap share a row.
    std::sort(column.begin(), column.end(),
              [&](std::size_t a, std::size_t b) { return FControls[a].Layout.top() < FControls[b].Layout.top(); });
    std::vector<int> rowBottoms;
    std::vector<int> rowMinHeights;
    for (const std::size_t index : column) {
        TControl& control = FControls[index];
        if (FRowTops.empty() || control.Layout.top() >= rowBottoms.back()) {
            FRowTops.push_back(control.Layout.top());
            rowBottoms.push_back(control.Layout.bottom() + 1);
            rowMinHeights.push_back(0);
        }
        control.Row = static_cast<int>(FRowTops.size()) - 1;
        rowBottoms.back() = std::max(rowBottoms.back(), control.Layout.bottom() + 1);
        rowMinHeights.back() =
            std::max(rowMinHeights.back(), control.Layout.top() - FRowTops.back() + control.MinHeight);
    }
    FColumnTop = FRowTops.empty() ? 0 : FRowTops.front();
    int previousBottom = FColumnTop;
    for (std::size_t row = 0; row < FRowTops.size(); ++row) {
        const int gap = FRowTops[row] - previousBottom;
        const int height = rowBottoms[row] - FRowTops[row];
        const int minHeight = rowMinHeights[row];
        FPieces.push_back({{gap, std::min(gap, kSmallGap), std::min(gap, kSmallGap), std::min(gap, kSmallestGap)}});
        FPieces.push_back({{height, height, minHeight, minHeight}});
        previousBottom = rowBottoms[row];
    }
    int compacted = 0;  // what the column gives up at its most compact
    for (const TPiece& piece : FPieces) compacted += piece.Height[0] - piece.Height[kStages];
    FSmallestSize = QSize(std::min(SmallestWidth, FLayoutSize.width()), FLayoutSize.height() - compacted);
}

std::vector<int> TWindowLayout::PieceHeights(int Height) const {
    int totals[kStages + 1] = {};
    for (const TPiece& piece : FPieces)
        for (int stage = 0; stage <= kStages; ++stage) totals[stage] += piece.Height[stage];
    // The stage in which the column's height lies, and how far into it.
    Height = std::clamp(Height, totals[kStages], totals[0]);
    int stage = 1;
    while (stage < kStages && Height < totals[stage]) ++stage;
    const int span = totals[stage - 1] - totals[stage];
    const double along = span == 0 ? 1.0 : static_cast<double>(Height - totals[stage]) / span;
    // Rounded where they add up, so that the pieces end exactly at Height.
    std::vector<int> heights;
    double exact = 0;
    int placed = 0;
    for (const TPiece& piece : FPieces) {
        exact += piece.Height[stage] + along * (piece.Height[stage - 1] - piece.Height[stage]);
        const int end = static_cast<int>(std::lround(exact));
        heights.push_back(end - placed);
        placed = end;
    }
    return heights;
}

void TWindowLayout::Place(const QSize& Client) const {
    const QSize size = Client.boundedTo(FLayoutSize).expandedTo(FSmallestSize);
    const int narrower = FLayoutSize.width() - size.width();
    const int lower = FLayoutSize.height() - size.height();

    // The column ends where the editor does.
    int columnHeight = 0;
    for (const TPiece& piece : FPieces) columnHeight += piece.Height[0];
    const std::vector<int> heights = PieceHeights(columnHeight - lower);
    std::vector<int> rowTops;
    std::vector<int> rowShrinks;
    int top = FColumnTop;
    for (std::size_t row = 0; row < FRowTops.size(); ++row) {
        top += heights[2 * row];
        rowTops.push_back(top);
        rowShrinks.push_back(FPieces[2 * row + 1].Height[0] - heights[2 * row + 1]);
        top += heights[2 * row + 1];
    }

    for (const TControl& control : FControls) {
        QRect placed = control.Layout;
        switch (control.Anchor) {
            case TAnchor::Stays: break;
            case TAnchor::Grows: placed.adjust(0, 0, -narrower, -lower); break;
            case TAnchor::Widens: placed.adjust(0, 0, -narrower, 0); break;
            case TAnchor::FollowsRight: placed.translate(-narrower, 0); break;
            case TAnchor::AlongTheBottom: placed.adjust(0, -lower, -narrower, -lower); break;
            case TAnchor::InColumn: {
                // Its place in the row kept; as much shorter as the row, down to its least.
                const int row = control.Row;
                placed.moveTop(rowTops[row] + control.Layout.top() - FRowTops[row]);
                placed.setHeight(std::max(control.MinHeight, control.Layout.height() - rowShrinks[row]));
                placed.translate(-narrower, 0);
                break;
            }
        }
        control.Control->setGeometry(placed);
    }
}

}  // namespace kestrin::ui
