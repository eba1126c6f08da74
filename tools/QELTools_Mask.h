// QELTools: Mask (filled in by its unit).
#pragma once
