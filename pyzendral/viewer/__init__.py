"""``zendral view``: an interactive viewer in the browser, driven by the module's one scene.

``server`` loads the series and serves the page (Starlette on uvicorn), ``app`` is the web app
and its message checks, ``render_loop`` the thread that renders for the pages, ``orientation``
the turntable under the hand, ``encode`` the JPEG and PNG frames, ``movie_job`` the panel's
turntable GIF, ``static/`` the page.
"""

# Passes into the average before the final (PNG) frame, by renderer.
DEFAULT_PASSES = {"raycasting": 8, "realistic": 256}
