"""The readers behind ``pyzendral.volume_files``: one module per format (``nifti``, ``nrrd``,
``metaimage``), each with a ``read(path)`` that returns a ``Volume``, over the bounded reading they
share (``reading``). Private: callers import from ``pyzendral.volume_files``."""
