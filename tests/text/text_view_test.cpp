// Selectable text views driven by real pointer and key events.
