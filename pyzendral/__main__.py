"""``python -m pyzendral`` runs the ``zendral`` command."""

import sys

from .cli import main

sys.exit(main())
