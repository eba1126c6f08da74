// QELTools: Folders (filled in by its unit).
#pragma once
