# SPDX-License-Identifier: GPL-2.0-or-later
# bench/compare's plot: the picture intervals of a long 1x playback of 720p25 (ours; ffplay's
# presented pictures cannot be seen from outside, so only the nominal 40 ms is drawn for
# it) and the CPU of each second, ours against ffplay playing the same stream after it.
#
#   gnuplot -e "data='DIR'; png='OUT.png'" bench/compare.gp
set terminal pngcairo size 1200,900 font "DejaVu Sans,11"
set output png
set multiplot layout 2,1 title "720p25 at 1x in a 1280x720 picture, under Xvfb (bench/compare)"
set grid
set key opaque box
set xlabel "seconds of playback"

set title "Interval between pictures drawn (ours) and the recording's 40 ms"
set key top right
set ylabel "ms"
set yrange [0:80]
plot data."/intervals.dat" using 1:2 with points pointtype 7 pointsize 0.5 lc rgb "#1f77b4" \
         title "ours: each picture", \
     40 with lines lw 1.5 lc rgb "#d62728" title "40 ms (25 pictures/s)"

set title "CPU of the whole process in each second (the two played one after the other)"
set ylabel "CPU ms per s"
set key right center
set yrange [0:*]
set xrange [0:*]
plot data."/cpu.dat" using 1:2 with linespoints pointtype 7 pointsize 0.5 lw 2 \
         lc rgb "#1f77b4" title "ours", \
     data."/cpu.dat" using 1:3 with linespoints pointtype 5 pointsize 0.5 lw 2 \
         lc rgb "#ff7f0e" title "ffplay -an"
unset multiplot
