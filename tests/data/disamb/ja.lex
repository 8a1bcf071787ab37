ja fixture
猫 n_e_k_o weight_100 ctxt_0 acon_F2 pos_meishi
犬 i_n_u weight_100 ctxt_0 acon_meishi%C1@2/F3 pos_meishi
