#pragma once

class QCustomPlot;

namespace fenmoor::ui {

// Makes every axis of the plot's axis rectangles draw its label from a pixmap
// rendered once per text, font, colour, length and pixel ratio, and measure it
// once per text and font, instead of laying the text out at every replot.
// Ticks, tick labels, margins, selection and the axis's label properties stay
// QCustomPlot's own; exports (vectorized or uncached painting) draw as before.
// Axes added to the plot later keep the stock drawing. Calling it again is
// harmless.
void cacheAxisLabels(QCustomPlot* plot);

namespace detail {

// How many times an axis label was measured or rendered since start-up (GUI
// thread), so tests can tell a cached replot from one that laid text out.
int axisLabelLayouts();
// How many times an axis label was drawn from its pixmap since start-up.
int axisLabelsFromCache();

}  // namespace detail

}  // namespace fenmoor::ui
