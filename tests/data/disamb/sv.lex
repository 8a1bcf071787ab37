sv fixture
dag d_A:_g entry_nn
tidning t_i:_d_n_i_ng entry_nn
bok b_u:_k entry_nn
hylla h_Y_l_a entry_nn lts_no
