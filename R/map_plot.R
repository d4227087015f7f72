#' Plot a dependence map
#'
#' Draws the strengths of the pairs of a [w_map()] as a heatmap, the
#' variables ordered so that those that depend on one another sit together
#' (hierarchical clustering on 1 - strength), and marks the pairs whose
#' adjusted p-value is below `level`. A column on the right shows each
#' variable against all the others; a map against a response is one column.
#' A multiscale map's cells show the strength at the scale that gave each
#' row its p-value (its `scale`), where the dependence was seen, rather than
#' the median scale's; a row no scale sees shows the median scale's.
#'
#' The margins are measured from the labels on the device in use, and the
#' cells take the room that is left, so that labels, title and legend fit
#' on the smallest ordinary devices (480 by 480 pixels); long titles are
#' wrapped, and labels shrink when there are too many rows for their size.
#'
#' @param x A result of [w_map()].
#' @param level The adjusted p-value below which a cell is marked.
#' @param main The title.
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @examples
#' plot(w_map(mtcars[, 1:7]))
#' @export
plot.w_map <- function(x, level = 0.05, main = NULL, ...) {
  if (!is.numeric(level) || length(level) != 1 || is.na(level) ||
      !(level > 0 && level < 1)) {
    abort(sprintf("level must be a number between 0 and 1, not %s.",
                  shown_value(level)), sys.call())
  }
  # A multiscale map's cell shows the strength at the scale that gave its
  # p-value, where the dependence was seen; the median scale's only where
  # no scale saw it.
  if (!is.null(x$scale.strength)) {
    at <- match(x$table$scale, x$multiples)
    seen <- !is.na(at)
    x$table$strength[seen] <- x$scale.strength[cbind(which(seen), at[seen])]
  }
  strength <- as.matrix(x, "strength")
  adjusted <- as.matrix(x, "p.adjusted")
  if (is.null(main)) main <- sprintf("Dependence map of %s", x$data.name)
  palette <- grDevices::hcl.colors(100, "YlOrRd", rev = TRUE)
  shade <- function(s) palette[pmax(1, ceiling(s * 100))]
  others <- x$table[x$table$var2 == "(all others)", ]
  # Long names are cut, so that the margins keep room for the cells.
  short <- function(names) {
    ifelse(nchar(names) > 24, paste0(substr(names, 1, 21), "..."), names)
  }
  rownames(strength) <- rownames(adjusted) <- short(rownames(strength))
  colnames(strength) <- colnames(adjusted) <- short(colnames(strength))
  others$var1 <- short(others$var1)
  rows <- rownames(strength)
  columns <- colnames(strength)
  if (is.null(x$response) && length(rows) > 2) {
    tree <- stats::hclust(stats::as.dist(1 - strength), method = "average")
    rows <- columns <- rows[tree$order]
  }
  strength <- strength[rows, columns, drop = FALSE]
  adjusted <- adjusted[rows, columns, drop = FALSE]

  layout <- map_layout(rows, columns, nrow(others) > 0, level, main)
  V <- length(rows)
  K <- layout$columns
  old <- graphics::par(mai = layout$mai, xpd = NA)
  on.exit(graphics::par(old))
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, K), ylim = c(0, V), xaxs = "i",
                        yaxs = "i")
  # Positions in inches from the plot region's lower left corner, as the
  # layout measures them, in the cells' coordinates.
  across <- function(inches) inches / layout$cell
  dot <- layout$dot_cex
  for (i in seq_len(V)) {
    for (j in seq_along(columns)) {
      s <- strength[i, j]
      if (is.na(s)) next
      y <- V - i
      # A variable against itself says nothing: grey.
      fill <- if (identical(rows[i], columns[j])) "grey80" else shade(s)
      graphics::rect(j - 1, y, j, y + 1, col = fill, border = "white")
      p <- adjusted[i, j]
      if (!is.na(p) && p < level) {
        graphics::points(j - 0.5, y + 0.5, pch = 19, cex = dot, col = "black")
      }
    }
  }
  gap <- across(layout$gap)
  if (nrow(others) > 0) {
    at <- match(rows, others$var1)
    for (i in seq_len(V)) {
      y <- V - i
      graphics::rect(K - 1, y, K, y + 1, col = shade(others$strength[at[i]]),
                     border = "white")
      if (others$p.adjusted[at[i]] < level) {
        graphics::points(K - 0.5, y + 0.5, pch = 19, cex = dot)
      }
    }
    graphics::text(K - 0.5, V + gap, "all others", srt = 90, adj = 0,
                   cex = layout$label_cex)
  }
  graphics::text(-gap, V - seq_len(V) + 0.5, rows, adj = 1,
                 cex = layout$label_cex)
  graphics::text(seq_along(columns) - 0.5, V + gap, columns, srt = 90,
                 adj = 0, cex = layout$label_cex)
  title <- layout$boxes[["title"]]
  graphics::text(across(mean(title[1:2]) - layout$mai[2]),
                 across(title[4] - layout$mai[1]),
                 paste(layout$title, collapse = "\n"), adj = c(0.5, 1),
                 font = 2, cex = layout$title_cex)
  # The legend: the colour scale of strengths, then the mark.
  legend <- layout$boxes[["legend"]]
  left <- across(legend[1] - layout$mai[2])
  bar <- across(layout$bar)
  width <- across(layout$bar_width)
  steps <- seq(0, 1, by = 0.1)
  for (k in seq_len(length(steps) - 1)) {
    y0 <- V - bar + (k - 1) / 10 * bar
    graphics::rect(left, y0, left + width, y0 + bar / 10,
                   col = shade((steps[k] + steps[k + 1]) / 2), border = NA)
  }
  graphics::text(left + width + gap / 3, V - bar + c(0, 0.5, 1) * bar,
                 c("0", "0.5", "1"), adj = 0, cex = layout$legend_cex)
  graphics::text(left, V + gap, "strength", adj = 0, cex = layout$legend_cex)
  mark <- V - bar - across(layout$mark_drop)
  graphics::points(left + width / 2, mark, pch = 19, cex = dot)
  graphics::text(left + width + gap / 3, mark, layout$mark_label, adj = 0,
                 cex = layout$legend_cex)
  invisible(x)
}

# Where each part of a map's plot goes on a device of `device` inches
# (width, height), measured from the text it will draw. Returns the margins
# (par("mai")), the size of a cell in inches, the text sizes, and the boxes
# (left, right, bottom, top, in inches from the device's lower left corner)
# of the title, the row and column labels, the cells and the legend, which
# never overlap and stay on the device whenever it has room for them.
map_layout <- function(rows, columns, others, level, main,
                       device = graphics::par("din")) {
  inches <- function(text, cex) {
    max(0, graphics::strwidth(text, units = "inches", cex = cex))
  }
  line <- graphics::par("cin")[2]
  gap <- 0.12
  V <- length(rows)
  K <- length(columns) + if (others) 1.5 else 0
  tops <- c(columns, if (others) "all others")
  # The column labels stand on the cells, and the legend's heading beside them.
  tops_height <- function(cex) max(inches(tops, cex), line * legend_cex)

  legend_cex <- 0.7
  bar_width <- 0.22
  mark_label <- sprintf("adjusted p < %g", level)
  legend_width <- max(inches("strength", legend_cex),
                      bar_width + gap / 3 + inches(c("0.5", mark_label),
                                                   legend_cex))

  # A title wider than the device is wrapped, then shrunk to fit.
  main <- paste(main, collapse = " ")
  title_cex <- 0.9
  room <- device[1] - 2 * gap
  title <- main
  if (inches(main, title_cex) > room) {
    title <- strwrap(main, width = max(1, floor(nchar(main) * room /
                                                  inches(main, title_cex))))
  }
  title_cex <- min(title_cex, title_cex * room / max(inches(title, title_cex),
                                                      1e-9))
  title_height <- length(title) * line * title_cex * 1.2

  # Labels start at 0.8 and shrink to the height of their cells.
  label_cex <- 0.8
  repeat {
    left <- 2 * gap + inches(rows, label_cex)
    right <- 2 * gap + legend_width
    top <- 3 * gap + title_height + tops_height(label_cex)
    cell <- max(0.02, min((device[1] - left - right - gap) / K,
                          (device[2] - top - gap) / V))
    fit <- 0.9 * cell / line
    if (fit >= label_cex) break
    label_cex <- fit
  }
  dot_cex <- min(1, cell / 0.25)

  # The colour bar hangs from the top of the cells, half their height, the
  # mark below it; it may reach below the cells when they are few and small.
  bar <- max(0.6, min(3, V * cell / 2))
  mark_drop <- 2 * gap
  below <- max(0, bar + mark_drop + line * legend_cex - V * cell)
  bottom <- gap + below

  # What the parts leave over is shared out on both sides.
  spare_x <- max(0, device[1] - left - K * cell - right)
  spare_y <- max(0, device[2] - top - V * cell - bottom)
  mai <- c(bottom + spare_y / 2, left + spare_x / 2, top + spare_y / 2,
           right + spare_x / 2)
  # A device too small for the labels still gets its cells, labels running
  # off its edges, rather than an error from plot.new().
  room <- device - c(K, V) * cell
  if (mai[2] + mai[4] > room[1] + 1e-9) {
    mai[c(2, 4)] <- mai[c(2, 4)] * 0.98 * max(0, room[1]) / (mai[2] + mai[4])
  }
  if (mai[1] + mai[3] > room[2] + 1e-9) {
    mai[c(1, 3)] <- mai[c(1, 3)] * 0.98 * max(0, room[2]) / (mai[1] + mai[3])
  }

  x0 <- mai[2]
  y0 <- mai[1]
  x1 <- x0 + K * cell
  y1 <- y0 + V * cell
  column_top <- y1 + gap + tops_height(label_cex)
  title_width <- inches(title, title_cex)
  boxes <- list(
    title = c(device[1] / 2 - title_width / 2, device[1] / 2 + title_width / 2,
              column_top + gap, column_top + gap + title_height),
    rows = c(x0 - gap - inches(rows, label_cex), x0 - gap, y0, y1),
    columns = c(x0, x1, y1 + gap, column_top),
    cells = c(x0, x1, y0, y1),
    legend = c(x1 + gap, x1 + gap + legend_width,
               y1 - bar - mark_drop - line * legend_cex,
               y1 + gap + line * legend_cex))
  list(mai = mai, cell = cell, columns = K, gap = gap, label_cex = label_cex,
       dot_cex = dot_cex, title = title, title_cex = title_cex,
       legend_cex = legend_cex, bar = bar, bar_width = bar_width,
       mark_drop = mark_drop, mark_label = mark_label, boxes = boxes)
}
