// Child handlers of the operations on one DES.
#include "des/supcon.h"
#include "runner/child_names.h"
#include "runner/handler_args.h"
#include "runner/handlers.h"

// Trim (code 2): DES1, DES2; DES2 = the trim part of DES1.
void handle_trim(unique_file& prm)
{
    prm_need_name(prm, child_des1_name);
    prm_need_name(prm, child_des2_name);
    prm_done(prm);
    des d;
    child_load(child_des1_name, d);
    trim_des(d);
    child_check_memory();
    child_save(child_des2_name, d);
}
