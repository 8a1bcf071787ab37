zh fixture
中国 zh_o_ng_g_w_o
中国人 zh_o_ng_g_w_o_r_e_n
中 zh_o_ng
国 g_w_o
