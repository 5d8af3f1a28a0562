# Installation rules: filled in by the packaging work.
