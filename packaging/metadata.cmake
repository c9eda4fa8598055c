# Names under which Kestrin is known to the desktop: the application id names
# the desktop entry, the AppStream metainfo file and the installed icons.
set(KESTRIN_APP_ID "io.lumetrica.Kestrin")
# Sizes of the application icon rendered in resources/icons/.
set(KESTRIN_APP_ICON_SIZES 16 32 48 64 128 256)
