// A lower layer.
