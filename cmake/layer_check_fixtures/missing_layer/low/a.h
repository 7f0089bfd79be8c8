// The one layer that exists; the graph names another that does not.
