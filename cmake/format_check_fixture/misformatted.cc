// Misformatted on purpose: zv_format_check_catches_misformatted_files must find it.
int  Misformatted( int a,int b ){return a+b;}
