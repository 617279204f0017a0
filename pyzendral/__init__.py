"""Convenience layer over the ``pyzendral_core`` extension module."""
