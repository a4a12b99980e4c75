// The gui_base value types and settings records.
