# Plots the two scaling series of bench/results/scaling.dat.
set terminal pngcairo size 1000,420
set output 'bench/results/scaling.png'
set multiplot layout 1,2
set grid
set title 'Request decoding (url-encoded)'
set xlabel 'body size (MiB)'
set ylabel 'ns per byte'
set yrange [0:*]
plot 'bench/results/scaling.dat' index 0 using 1:3 with linespoints title 'kilnserv'
set title 'Relay of compiler output'
set xlabel 'lines on standard output'
set ylabel 'ns per line'
set logscale x
plot 'bench/results/scaling.dat' index 1 using 1:($2/$1*1e9) with linespoints title 'kilnserv', \
     '' index 1 using 1:($3/$1*1e9) with linespoints title 'C relay (floor)'
unset multiplot
