// A folder with two libraries: zv_layer_check must refuse it.
