no fixture
barn b_A:_n entry_nn
hage h_A:_g_@ entry_nn
