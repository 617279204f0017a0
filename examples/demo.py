"""Start the renderer and show which device runs it."""
import pyzendral_core as zdl

print(zdl.HelloWorld())
zdl.init()
zdl.help()
