# A 4000 x 3000 JPEG decoded and shrunk to its ladder size (256) through the
# image views' still path, against gdk-pixbuf loading it and scaling it.
corvanta_benchmark(image_bench image_bench.cpp vyx_host)
