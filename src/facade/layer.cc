// Translation unit that keeps the layer library non-empty until it has sources.
