G
State size
2
Marker states:
 *
Vocal states:
0 10
Transitions:
0 2 1
1 3 0