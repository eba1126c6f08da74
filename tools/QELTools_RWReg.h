// QELTools: RWReg (filled in by its unit).
#pragma once
