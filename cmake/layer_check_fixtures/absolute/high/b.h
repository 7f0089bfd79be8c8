// A higher layer.
