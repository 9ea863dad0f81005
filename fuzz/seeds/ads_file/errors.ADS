# errors in every section
NAME
State size
4
Marker states:
7
*
Vocal states:
1 5
2 120
x
Transitions:
0 1 1
0 1 2
0 10001 3
9 2 0
1 3 9
1 e 2
