// QELTools: Versions (filled in by its unit).
#pragma once
