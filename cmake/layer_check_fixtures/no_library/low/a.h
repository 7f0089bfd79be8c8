// A header whose folder has no library: zv_layer_check must refuse it.
