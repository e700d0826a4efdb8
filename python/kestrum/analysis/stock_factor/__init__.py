"""Stock factor attribution: the compiled modules live beside this file; const holds the factor-name sets."""
