ja fixture
猫 n_e_k_o weight_100 ctxt_0 acon_F2 pos_meishi
