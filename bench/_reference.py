"""Pieces of the pandas reference computations that several benchmarks share."""


def aligned_sector_panels(wp, rp, wb, rb):
    """The four panels on the sorted union of the weight panels' dates and categories: weights
    carried forward (0 before a category's first value), returns 0 where they have no cell."""
    sectors = wp.columns.union(wb.columns).sort_values()
    dates = wp.index.union(wb.index).sort_values()
    wp = wp.reindex(index=dates, columns=sectors).ffill().fillna(0.0)
    wb = wb.reindex(index=dates, columns=sectors).ffill().fillna(0.0)
    rp = rp.reindex(index=dates, columns=sectors, fill_value=0)
    rb = rb.reindex(index=dates, columns=sectors, fill_value=0)
    return wp, rp, wb, rb
